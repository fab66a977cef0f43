/*
 * Randomness, hashing and the MAC come from OpenSSL as raw bytes, and toHex turns them into text
 * where text is wanted. randomHex is built on randomBytes and so shares its abort, and
 * secretFingerprint shortens what sha256Hex returns.
 */
#include "crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>

namespace halvo::devservice {

namespace {

std::string toHex(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // High nibble first, so 0x4f becomes "4f".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

}  // namespace

std::vector<unsigned char> randomBytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    // An empty request skips OpenSSL, because data() of an empty vector may be null.
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        std::fputs("halvo-devservice: the random source failed\n", stderr);
        std::abort();
    }
    return bytes;
}

std::string randomHex(std::size_t bytes) { return toHex(randomBytes(bytes)); }

std::string sha256Hex(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return toHex(digest);
}

std::vector<unsigned char> hmacSha1(std::span<const unsigned char> key, std::span<const unsigned char> message) {
    // The buffer has room for the largest digest; HMAC reports the length it wrote, and the resize
    // drops the unused tail.
    std::vector<unsigned char> mac(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), mac.data(), &length);
    mac.resize(length);
    return mac;
}

std::string secretFingerprint(std::string_view secret) { return "sha256:" + sha256Hex(secret).substr(0, 16); }

}  // namespace halvo::devservice
