// File hashing and the check of a finished download against its release
// record.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "platform/posix_file.hpp"
#include "release/download.hpp"

namespace halvo {
namespace {

// Large reads keep the per-call cost well below the hashing itself.
constexpr std::size_t kHashReadSize = 1 << 20;

// Deleter that lets a unique_ptr own the OpenSSL digest context, so each early return in
// fileSHA256 still frees it.
struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Closes its descriptor when it goes out of scope. A negative value stands for a failed open and
// is left alone; copying is deleted because two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// Feeds the file through the digest in pieces, so memory use stays at one buffer however large the
// file is.
Result<std::string> fileSHA256(const fs::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(osError("open", path, errno));
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("sha256: cannot set up digest");
    std::vector<char> buffer(kHashReadSize);
    for (;;) {
        // A read may return fewer bytes than asked, so only the count received is hashed; zero
        // means end of file.
        ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(osError("read", path, errno));
        }
        if (got == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got)) != 1)
            return fail("sha256: digest update failed");
    }
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size())
        return fail("sha256: digest final failed");
    return hexEncode(digest);
}

// Checks run from cheap to costly: the release record, then the size on disk, and only then the
// hash, which reads the whole file.
Result<void> verifyDownloadedArtifact(const fs::path& path, std::int64_t expectedSize,
                                      std::string_view expectedSHA256) {
    const std::string_view want = trim(expectedSHA256);
    if (expectedSize <= 0) return fail("release metadata is missing a valid size");
    // 32 digest bytes make 64 hex characters. Only the length is tested here; a character that is
    // not hex fails at the final comparison, which ignores letter case.
    if (want.size() != 64) return fail("release metadata is missing a valid SHA-256");

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return failWrapped("stat downloaded artifact", osError("stat", path, errno));
    if (static_cast<std::int64_t>(info.st_size) != expectedSize)
        return fail(fmt::format("downloaded artifact size mismatch: got {} bytes, want {}",
                                static_cast<std::int64_t>(info.st_size), expectedSize));

    auto digest = fileSHA256(path);
    if (!digest) return failWrapped("hash downloaded artifact", digest.error());
    if (!iequals(*digest, want)) return fail("downloaded artifact SHA-256 mismatch");
    return {};
}

}  // namespace halvo
