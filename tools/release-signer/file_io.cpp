/*
 * Reads, writes and hashes files through POSIX calls and OpenSSL's EVP digest interface. System
 * call failures come back as results that carry the error number, taken before clean-up can change
 * it. Scope guards own the descriptors and digest contexts, so an early return releases them.
 * digestOf hashes bytes already in memory while digestFile streams from disk; both finish in
 * hexDigest, so equal contents give equal digests.
 */
#include "file_io.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/strings.hpp"
#include "platform/posix_file.hpp"

namespace halvo::signer {

namespace {

// Closes a descriptor when it leaves scope.
struct Descriptor {
    // -1 means there is nothing to close; writeWholeFile puts it back when it closes the file
    // itself.
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Finishes the hash, so the context takes no more updates after this. SHA-256 fills 32 bytes of
// the buffer, which become 64 digits.
std::string hexDigest(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    return hexEncode(std::span<const std::uint8_t>(digest, length));
}

// Reads up to `size` bytes, retrying short reads and EINTR; the count read
// (0 at the end), or -1 with errno set.
ssize_t readSome(int fd, char* data, std::size_t size) {
    while (true) {
        ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace

Result<std::string> readWholeFile(const fs::path& path, std::size_t limit) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(osError("open", path, errno));
    std::string bytes;
    char buffer[64 * 1024];
    while (true) {
        ssize_t n = readSome(file.fd, buffer, sizeof buffer);
        if (n < 0) return std::unexpected(osError("read", path, errno));
        if (n == 0) return bytes;
        // Checked before the append, so the string never outgrows `limit`. With a limit of 4096, a
        // file of 4096 bytes passes and one of 4097 fails.
        if (bytes.size() + static_cast<std::size_t>(n) > limit)
            return fail("read " + path.string() + ": file too large");
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<void> writeWholeFile(const fs::path& path, std::string_view bytes) {
    Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (file.fd < 0) return std::unexpected(osError("create", path, errno));
    if (int err = writeAll(file.fd, bytes.data(), bytes.size()); err != 0) {
        return std::unexpected(osError("write", path, err));
    }
    // Takes the descriptor from the guard first, so it is closed once and close's own error, which
    // can report a delayed write failure, reaches the caller.
    int fd = std::exchange(file.fd, -1);
    if (::close(fd) != 0) return std::unexpected(osError("close", path, errno));
    return {};
}

std::string sha256Hex(std::string_view bytes) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
    return hexDigest(ctx.get());
}

ArtifactDigest digestOf(std::string_view bytes) {
    return ArtifactDigest{static_cast<std::int64_t>(bytes.size()), sha256Hex(bytes)};
}

Result<ArtifactDigest> digestFile(const fs::path& path) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(osError("open", path, errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return std::unexpected(osError("stat", path, errno));
    if (!S_ISREG(info.st_mode)) return fail(path.string() + " is not a regular file");
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    std::int64_t size = 0;
    while (true) {
        ssize_t n = readSome(file.fd, buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(osError("read", path, errno));
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
        // Counts the bytes hashed instead of using st_size, so size and hash describe the same
        // data even if the file grows meanwhile.
        size += n;
    }
    return ArtifactDigest{size, hexDigest(ctx.get())};
}

}  // namespace halvo::signer
