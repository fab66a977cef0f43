// The AEAD behind DataProtector (OpenSSL EVP): key derivation, sealing and
// opening of the blob format described in secret_key.hpp.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <array>

#include "base/random.hpp"
#include "platform/secret_key.hpp"

namespace halvo {
namespace {

// AES-256 takes a 32-byte key; 12 bytes is the customary GCM nonce length and 16 the full tag
// length. All three fix the blob layout, so changing one makes blobs already stored unreadable.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// 1 + 12 + 16 = 29 bytes on top of the ciphertext, which GCM keeps exactly as long as the
// plaintext: 100 bytes seal into 129.
constexpr std::size_t kOverhead = 1 + kNonceBytes + kTagBytes;
// The largest output the token store accepts, in either direction.
constexpr std::size_t kMaxOutput = 16384;

constexpr std::string_view kEmptyInput = "cannot protect an empty authorization";
// Reported for a size out of bounds in both directions: a Protect input whose blob would pass
// kMaxOutput, and an opened plaintext that is empty or larger than that.
constexpr std::string_view kInvalidOutput = "DPAPI returned an invalid authorization";

// OpenSSL objects must go back through their own free functions, so each handle type gets a
// deleter; that lets the functions below return early on errors without leaking.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The byte comes from stored data and may hold any value, so it is compared with the known sources
// instead of being cast to KeySource.
bool knownSource(std::uint8_t format) {
    return format == static_cast<std::uint8_t>(KeySource::SecretService) ||
           format == static_cast<std::uint8_t>(KeySource::KeyFile);
}

// HKDF-SHA256(root, salt = machine id, info = label + format byte). The
// machine id as salt means a copied root key alone opens nothing elsewhere.
Result<SecretBytes> deriveKey(const SecretBytes& root, std::string_view machineId, std::uint8_t format) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return fail("data protection key derivation unavailable");
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return fail("data protection key derivation unavailable");

    std::string info = "halvo data protection v1";
    // With the format byte in the info, two key sources yield different keys even from equal root
    // bytes.
    info.push_back(static_cast<char>(format));
    std::string salt(machineId);
    char digest[] = "SHA256";
    // The parameters hold pointers, not copies: digest, root, salt and info must all stay alive
    // and unmoved until EVP_KDF_derive returns. A size of 0 for the digest name means its length
    // is taken by strlen.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(root.data()), root.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    SecretBytes key(kKeyBytes);
    if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1)
        return fail("data protection key derivation failed");
    return key;
}

// Binds a blob to what it holds, who sealed it and where.
std::string associatedData(std::uint8_t format, std::string_view purpose, const ProtectionContext& context) {
    // Layout: label, NUL, format byte, purpose, NUL, "uid=1000", NUL, "machine=<id>". The NULs
    // keep neighbouring fields from running together. The string is not stored in the blob;
    // opening rebuilds it, so any change here, or another purpose, user or machine, makes the tag
    // check fail.
    std::string data = "halvo-protected";
    data.push_back('\0');
    data.push_back(static_cast<char>(format));
    data.append(purpose).push_back('\0');
    data.append("uid=").append(std::to_string(context.uid)).push_back('\0');
    data.append("machine=").append(context.machineId);
    return data;
}

// Builds format byte, nonce, ciphertext and tag in one buffer of the final size. The nonce is
// drawn afresh per call because GCM loses its protection when a nonce repeats under one key, and
// the derived key is the same from call to call.
Result<SecretBytes> seal(const SecretBytes& key, std::uint8_t format, std::span<const std::uint8_t> plaintext,
                         const std::string& aad) {
    auto nonce = secureRandomBytes(kNonceBytes);
    if (!nonce) return std::unexpected(nonce.error());

    SecretBytes blob(kOverhead + plaintext.size());
    blob[0] = format;
    std::copy(nonce->begin(), nonce->end(), blob.begin() + 1);
    // The ciphertext starts at offset 13, after the format byte and the 12-byte nonce.
    std::uint8_t* out = blob.data() + 1 + kNonceBytes;

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The order matters: cipher first, then nonce length, then key and nonce, then the associated
    // data (a null output marks it as such), then the plaintext. The tag exists only after the
    // final step, and is written to the last 16 bytes of the blob. The && chain stops at the first
    // failure.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), blob.data() + 1) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const std::uint8_t*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), out, &len, plaintext.data(), static_cast<int>(plaintext.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), out + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, blob.data() + blob.size() - kTagBytes) ==
                  1;
    if (!ok) return fail("protect authorization: encryption failed");
    return blob;
}

// The blob must hold at least kOverhead bytes, which transform checks first; a shorter one would
// make cipherSize wrap around to a huge value.
Result<SecretBytes> open(const SecretBytes& key, std::span<const std::uint8_t> blob, const std::string& aad) {
    const std::uint8_t* nonce = blob.data() + 1;
    const std::uint8_t* cipher = nonce + kNonceBytes;
    std::size_t cipherSize = blob.size() - kOverhead;
    std::array<std::uint8_t, kTagBytes> tag{};
    std::copy(blob.end() - kTagBytes, blob.end(), tag.begin());

    SecretBytes plain(cipherSize);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // Mirrors the steps of seal. Decryption fills `plain` before anything is verified; the final
    // call compares the tag, so the bytes must not be used until it has returned 1.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const std::uint8_t*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher, static_cast<int>(cipherSize)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) == 1;
    if (!ok) return fail("protected authorization cannot be opened by this user on this machine");
    return plain;
}

}  // namespace

// The order of the providers is their order of preference for sealing; opening picks by source
// instead.
DataProtector::DataProtector(std::vector<std::unique_ptr<KeyProvider>> providers, ProtectionContext context)
    : providers_(std::move(providers)), context_(std::move(context)) {}

Result<SecretBytes> DataProtector::transform(std::span<const std::uint8_t> input, Protection direction,
                                             std::string_view purpose) const {
    if (input.empty()) return fail(std::string(kEmptyInput));
    // Without the machine id a blob could not be bound to this machine;
    // refusing is better than sealing something that travels.
    if (context_.machineId.empty()) return fail("data protection unavailable: cannot read the machine id", true);

    // The largest input that can be sealed is 16384 - 29 = 16355 bytes.
    if (direction == Protection::Protect) {
        // The output would be the input plus the format byte, nonce and tag.
        if (input.size() > kMaxOutput - kOverhead) return fail(std::string(kInvalidOutput));
        Error last{"data protection unavailable: no key provider"};
        // The first provider that yields a root key seals the blob, and its source becomes the
        // format byte. If none does, the error of the last one tried is returned. A failed
        // derivation or encryption ends the call without trying the next provider.
        for (const auto& provider : providers_) {
            auto root = provider->rootKey(KeyCreation::IfMissing);
            if (!root) {
                last = root.error();
                continue;
            }
            auto format = static_cast<std::uint8_t>(provider->source());
            auto key = deriveKey(*root, context_.machineId, format);
            if (!key) return std::unexpected(key.error());
            return seal(*key, format, input, associatedData(format, purpose, context_));
        }
        return std::unexpected(last);
    }

    // The size check comes first: it keeps input[0] and the offsets used in open within bounds.
    if (input.size() < kOverhead || !knownSource(input[0]))
        return fail("protected authorization has an unknown format or is damaged");
    const KeyProvider* provider = nullptr;
    for (const auto& candidate : providers_)
        if (static_cast<std::uint8_t>(candidate->source()) == input[0]) provider = candidate.get();
    // Not reaching the key (a keyring locked, slow or absent for this run)
    // says nothing about the blob: such failures are marked retryable, so
    // callers keep what is stored for a run that can open it.
    if (!provider) return fail("protected authorization needs a key store that is not available", true);
    // A newly created root key could not open an existing blob, so opening must not create one.
    auto root = provider->rootKey(KeyCreation::Never);
    if (!root) {
        Error error = root.error();
        error.retryable = true;
        return std::unexpected(std::move(error));
    }
    auto key = deriveKey(*root, context_.machineId, input[0]);
    if (!key) return std::unexpected(key.error());
    // The format byte is taken from the blob for both the key and the associated data, so an
    // altered byte fails the tag check.
    auto plain = open(*key, input, associatedData(input[0], purpose, context_));
    if (!plain) return plain;
    if (plain->empty() || plain->size() > kMaxOutput) return fail(std::string(kInvalidOutput));
    return plain;
}

}  // namespace halvo
