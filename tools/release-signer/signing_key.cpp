/*
 * Makes, loads, saves and uses Ed25519 keys through OpenSSL, and reads and writes the key folder
 * around them. Both factories end in the private constructor, which caches the raw public key, so
 * Base64 output, key ID and the folder check work from those bytes. createReleaseKey writes the
 * three files that loadReleaseKey later reads and checks against each other. Failures come back as
 * a Result, those from OpenSSL with text from its error queue.
 */
#include "signing_key.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>

#include "base/strings.hpp"
#include "file_io.hpp"
#include "platform/posix_file.hpp"

namespace halvo::signer {

namespace {

// The text of the oldest queued OpenSSL error (and the queue emptied), so a
// failure says what OpenSSL disliked.
std::string opensslReason() {
    // The queue belongs to the thread and outlives the call that filled it; entries left behind
    // would be reported as the reason for a later, unrelated failure.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool isLowerAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

// Defined here because the header only forward-declares EVP_PKEY, which keeps OpenSSL's headers
// out of it.
void SigningKey::Free::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

// The shared_ptr takes over the pointer together with its Free deleter, so copies of a SigningKey
// share one EVP_PKEY, freed with the last copy.
SigningKey::SigningKey(std::unique_ptr<EVP_PKEY, Free> key) : key_(std::move(key)) {
    std::size_t length = publicKey_.size();
    // Cannot fail for an Ed25519 key; both factories check the type first.
    EVP_PKEY_get_raw_public_key(key_.get(), publicKey_.data(), &length);
}

Result<SigningKey> SigningKey::generate() {
    std::unique_ptr<EVP_PKEY, Free> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return fail("generate Ed25519 key: " + opensslReason());
    return SigningKey(std::move(key));
}

Result<SigningKey> SigningKey::loadPEM(const fs::path& path) {
    auto pem = HALVO_TRY(readWholeFile(path, 64 * 1024));
    // The BIO reads from `pem` without copying it, so `pem` must outlive `bio`; declaring it first
    // ensures that.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::unique_ptr<EVP_PKEY, Free> key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) return fail(fmt::format("read signing key {}: {}", path.string(), opensslReason()));
    // PEM_read_bio_PrivateKey accepts other key types too, such as RSA. The constructor ignores
    // the result of its raw-key call, so the type has to be settled here.
    if (!EVP_PKEY_is_a(key.get(), "ED25519")) return fail(path.string() + " is not an Ed25519 private key");
    return SigningKey(std::move(key));
}

Result<void> SigningKey::savePEM(const fs::path& path) const {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // No cipher is passed, so the PEM is unencrypted and loadPEM needs no passphrase.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return fail("encode signing key: " + opensslReason());
    }
    // `data` points into the BIO's own buffer, so `bio` must stay alive until writeAll is done.
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    // O_EXCL: a key is never silently replaced, and the file is private
    // from its first byte.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(osError("create", path, errno));
    int err = writeAll(fd, data, static_cast<std::size_t>(size));
    // close runs even after a failed write, and its own error counts only when the write
    // succeeded, so the first failure is the one reported.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return std::unexpected(osError("write", path, err));
    return {};
}

std::string SigningKey::publicKeyBase64() const {
    return base64Encode(std::string_view(reinterpret_cast<const char*>(publicKey_.data()), publicKey_.size()));
}

Result<std::string> SigningKey::sign(std::string_view tag, std::string_view payload) const {
    std::string message = signedMessage(tag, payload);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    // In and out: the buffer's capacity going in, the bytes written coming out.
    std::size_t length = signature.size();
    // Ed25519 takes no digest: the one-shot DigestSign is plain RFC 8032.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != 64) {
        return fail("sign: " + opensslReason());
    }
    return signature;
}

std::string signedMessage(std::string_view tag, std::string_view payload) {
    std::string message;
    message.reserve(tag.size() + 1 + payload.size());
    // The zero byte marks where the tag ends: without it, tag "ab" with payload "c" and tag "a"
    // with payload "bc" would give the same message. This holds as long as tags contain no zero
    // byte.
    message.append(tag).push_back('\0');
    message.append(payload);
    return message;
}

std::string keyIdFor(const PublicKey& publicKey, std::chrono::sys_days date) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(publicKey.data(), publicKey.size(), digest, &length, EVP_sha256(), nullptr);
    std::chrono::year_month_day ymd(date);
    // Six digest bytes give the 12 hex digits; 7 March 2025 gives "20250307". The part after the
    // prefix is then 8 + 1 + 12 = 21 characters, within isValidKeyId's limits.
    return fmt::format("halvo-release-{:04}{:02}{:02}-{}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hexEncode(std::span<const std::uint8_t>(digest, 6)));
}

bool isValidKeyId(std::string_view keyId) {
    constexpr std::string_view kPrefix = "halvo-release-";
    if (!keyId.starts_with(kPrefix)) return false;
    std::string_view rest = keyId.substr(kPrefix.size());
    // One leading character plus 2 to 62 more makes 3 to 63. The size test comes first because
    // front() on an empty view is undefined.
    if (rest.size() < 3 || rest.size() > 63 || !isLowerAlnum(rest.front())) return false;
    for (char c : rest) {
        if (!isLowerAlnum(c) && c != '-') return false;
    }
    return true;
}

std::string base64Encode(std::string_view bytes) {
    // Every started group of three bytes becomes four characters: 32 bytes give 4 * (34 / 3) = 44,
    // and empty input gives 0.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    // EVP_EncodeBlock also writes a terminating zero that its return value leaves out; it lands on
    // the string's own terminator.
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

Result<ReleaseKey> loadReleaseKey(const fs::path& dir) {
    auto keyIdText = HALVO_TRY(readWholeFile(dir / kKeyIdFile, 1024));
    std::string keyId(trim(keyIdText));
    if (!isValidKeyId(keyId))
        return fail(fmt::format("{}: not a release key ID: {}", (dir / kKeyIdFile).string(), keyId));
    auto key = HALVO_TRY(SigningKey::loadPEM(dir / kSigningKeyFile));
    // The public-key file is what a build trusts; it must belong to this key.
    std::error_code ec;
    if (fs::exists(dir / kPublicKeyFile, ec)) {
        auto published = HALVO_TRY(readWholeFile(dir / kPublicKeyFile, 1024));
        // Trimming drops the line feed that createReleaseKey puts after the Base64 text.
        if (trim(published) != key.publicKeyBase64()) {
            return fail((dir / kPublicKeyFile).string() + " does not hold the public key of " +
                        (dir / kSigningKeyFile).string());
        }
    }
    return ReleaseKey{std::move(key), std::move(keyId)};
}

Result<ReleaseKey> createReleaseKey(const fs::path& dir, std::chrono::sys_days date) {
    HALVO_TRY(makeDirectories(dir, 0700));
    auto key = HALVO_TRY(SigningKey::generate());
    // Saved before the other two files: if a signing key already exists, savePEM fails here and
    // the existing key-id and public-key stay untouched.
    HALVO_TRY(key.savePEM(dir / kSigningKeyFile));
    std::string keyId = keyIdFor(key.publicKey(), date);
    HALVO_TRY(writeWholeFile(dir / kKeyIdFile, keyId + "\n"));
    HALVO_TRY(writeWholeFile(dir / kPublicKeyFile, key.publicKeyBase64() + "\n"));
    return ReleaseKey{std::move(key), std::move(keyId)};
}

}  // namespace halvo::signer
