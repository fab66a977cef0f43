// The release signing key: an Ed25519 key pair held by OpenSSL, its key ID,
// and raw signatures over a signing-context tag followed by a payload.
//
// A key folder holds three files:
//   signing-key.pem  the private key (PKCS#8 PEM), readable by its owner only
//   key-id           "halvo-release-" + YYYYMMDD + "-" + 12 lower-case hex digits
//   public-key       standard Base64 of the 32-byte raw public key (44 characters)
// The dev build makes one with the openssl CLI (make-dev-key.sh); the
// `keygen` command of halvo-release-signer makes the same files.
//
// Thread safety: a SigningKey is immutable once made; sign() may run on
// several threads at once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace halvo::signer {

namespace fs = std::filesystem;

inline constexpr std::string_view kSigningKeyFile = "signing-key.pem";
inline constexpr std::string_view kKeyIdFile = "key-id";
inline constexpr std::string_view kPublicKeyFile = "public-key";

using PublicKey = std::array<std::uint8_t, 32>;

class SigningKey {
public:
    // A fresh key from the system's CSPRNG.
    [[nodiscard]] static Result<SigningKey> generate();
    // Reads a PEM private key. Errors: "read signing key PATH: ..." and
    // "PATH is not an Ed25519 private key".
    [[nodiscard]] static Result<SigningKey> loadPEM(const fs::path& path);

    // Writes the private key as PKCS#8 PEM with permission bits 0600. An
    // existing file is never replaced.
    [[nodiscard]] Result<void> savePEM(const fs::path& path) const;

    [[nodiscard]] const PublicKey& publicKey() const { return publicKey_; }
    [[nodiscard]] std::string publicKeyBase64() const;

    // The 64-byte Ed25519 signature (RFC 8032, no pre-hashing, no context
    // string) of `tag`, one zero byte, then `payload`.
    [[nodiscard]] Result<std::string> sign(std::string_view tag, std::string_view payload) const;

private:
    struct Free {
        void operator()(EVP_PKEY* key) const;
    };
    explicit SigningKey(std::unique_ptr<EVP_PKEY, Free> key);

    std::shared_ptr<EVP_PKEY> key_;
    PublicKey publicKey_{};
};

// The message a signature covers: the tag, one zero byte, the payload.
[[nodiscard]] std::string signedMessage(std::string_view tag, std::string_view payload);

// "halvo-release-" + the date as YYYYMMDD + "-" + the first 12 hex digits of
// the SHA-256 of the raw public key.
[[nodiscard]] std::string keyIdFor(const PublicKey& publicKey, std::chrono::sys_days date);
// True when `keyId` has the form every manifest must name:
// "^halvo-release-[a-z0-9][a-z0-9-]{2,62}$".
[[nodiscard]] bool isValidKeyId(std::string_view keyId);

[[nodiscard]] std::string base64Encode(std::string_view bytes);

// A key and the ID manifests name it by.
struct ReleaseKey {
    SigningKey key;
    std::string keyId;
};

// Reads a key folder. The key ID must be valid, and a public-key file, when
// present, must hold this key's public key.
[[nodiscard]] Result<ReleaseKey> loadReleaseKey(const fs::path& dir);
// Makes a key folder with a new key dated `date`. Refuses a folder that
// already holds a signing key.
[[nodiscard]] Result<ReleaseKey> createReleaseKey(const fs::path& dir, std::chrono::sys_days date);

}  // namespace halvo::signer
