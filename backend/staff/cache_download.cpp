/*
 * Saves a finished cache build to a path the user picks. saveCacheRepack asks for the status,
 * verifiedBuildOf takes digest and length out of it, and halvoDownloadCacheRepack fetches the
 * bytes against those two values. During the fetch two callbacks share one Transfer record: the
 * header callback compares the announced digest and opens the temporary file, then the body
 * callback writes, hashes and counts each chunk. The verdict falls after the transport has
 * returned and the rename comes last, so an earlier return leaves the removal to PartFile's
 * destructor.
 */
#include "staff/cache_download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "platform/disk_space.hpp"
#include "platform/posix_file.hpp"
#include "service/http_transport.hpp"
#include "staff/sprite_requests.hpp"
#include "state/config.hpp"

namespace halvo::staff {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kDownloadTimeout = 1800s;
constexpr std::string_view kIdentityDiffers = "downloaded cache identity differs from the verified build";
constexpr std::string_view kVerificationFailed = "full cache download failed length or SHA-256 verification";

// Takes exactly 64 characters of 0-9 and a-f. Upper case is refused because the computed digest is
// written in lower case and compared as plain text.
bool isDigest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The temporary file of one download: closed and removed on every way out
// unless it was renamed into place.
class PartFile {
public:
    PartFile() = default;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    // The two members are released separately: after a failed rename the descriptor is already
    // closed and set to -1, but the path is still set, so the file is removed.
    ~PartFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // A new ".halvo-cache-XXXXXX.part" in `folder`, created exclusively.
    Result<void> create(const fs::path& folder) {
        std::string pattern = (folder / ".halvo-cache-XXXXXX.part").string();
        // mkostemps overwrites the six X in the buffer itself, so the string must be writable. The
        // 5 is the length of ".part", which tells it where the X end.
        int fd = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
        if (fd < 0) return std::unexpected(osError("createtemp", folder / ".halvo-cache-*.part", errno));
        fd_ = fd;
        path_ = pattern;
        return {};
    }
    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] const std::string& path() const { return path_; }

    // Syncs, closes and renames, in that order: the data should be on disk before the
    // destination's name points to it, or a crash could leave incomplete content there. Needs a
    // successful create first.
    Result<void> finish(const fs::path& destination) {
        if (::fsync(fd_) != 0) return std::unexpected(osError("sync", path_, errno));
        const int closed = ::close(fd_);
        // Cleared before the result is looked at, so that the destructor does not close the
        // descriptor again even when close reports an error.
        fd_ = -1;
        if (closed != 0) return std::unexpected(osError("close", path_, errno));
        // rename replaces an existing destination in one step, but works only within one
        // filesystem, which is why the temporary file is made in the destination's folder.
        if (::rename(path_.c_str(), destination.c_str()) != 0)
            return std::unexpected(osError("rename " + path_, destination, errno));
        path_.clear();
        syncDirectory(destination.parent_path().empty() ? fs::path(".") : destination.parent_path());
        return {};
    }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace

Result<VerifiedBuild> verifiedBuildOf(const Json& status) {
    auto member = [&status](const char* key) -> const Json* {
        if (!status.is_object()) return nullptr;
        auto it = status.find(key);
        return it == status.end() ? nullptr : &*it;
    };
    const Json* state = member("status");
    const Json* verified = member("verified");
    // Compared with the JSON value true, not for truthiness: a 1 or the text "true" does not pass.
    if (!state || *state != "complete" || !verified || *verified != true)
        return fail("the full cache build has not passed verification");
    const Json* sha = member("sha256");
    if (!sha || !sha->is_string() || !isDigest(sha->get_ref<const std::string&>()))
        return fail("cache build has no verified digest");
    const Json* bytes = member("bytes");
    if (!bytes || !bytes->is_number()) return fail("invalid cache build length");
    std::int64_t length = 0;
    if (bytes->is_number_integer()) {
        // Checked while still unsigned: 2^63 read as a signed 64-bit value would come out
        // negative.
        if (bytes->is_number_unsigned() && bytes->get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxCacheBuildBytes))
            return fail("invalid cache build length");
        length = bytes->get<std::int64_t>();
    } else {
        // A length written as 5e8 arrives as a double and is accepted when whole. The form !(value
        // > 0) also turns away NaN, and the range is tested before the cast because casting a
        // double too large for the integer is undefined.
        const double value = bytes->get<double>();
        if (!(value > 0) || value > static_cast<double>(kMaxCacheBuildBytes) || std::trunc(value) != value)
            return fail("invalid cache build length");
        length = static_cast<std::int64_t>(value);
    }
    // Zero and negative integers get this far, since the integer branch refuses only unsigned
    // values that are too large. Exactly 8589934592 bytes (8 GiB) still passes.
    if (length <= 0 || length > kMaxCacheBuildBytes) return fail("invalid cache build length");
    return VerifiedBuild{sha->get<std::string>(), length};
}

Result<std::string> halvoDownloadCacheRepack(const StaffEnv& env, std::string_view id, const std::string& destination,
                                             std::int64_t length, std::string_view sha256) {
    const std::string token = env.config.token();
    if (token.empty() || !isBuildId(id)) return fail("invalid cache build request");

    HttpRequest request;
    request.method = "GET";
    request.url = repackBase(env) + "/" + std::string(id) + "/download";
    request.timeout = kDownloadTimeout;
    request.bodyLimit = length;  // the transport hands on at most one byte more
    request.errorBodyLimit = kSpriteErrorReplyLimit;
    request.redirects = RedirectPolicy::Follow;
    auto [deviceHash, installUUID] =
        env.config.read([](const LauncherConfig& c) { return std::pair{c.DeviceHash, c.InstallUUID}; });
    request.headers.add("User-Agent", launcherUserAgent());
    if (!deviceHash.empty()) request.headers.add("X-Device-Hash", deviceHash);
    if (!installUUID.empty()) request.headers.add("X-Install-UUID", installUUID);
    request.headers.add("Authorization", "Bearer " + token);

    // Filled on the transport's thread while the answer arrives; read here
    // only after roundTrip returned.
    struct Transfer {
        bool accepted = false;  // a 200 with the expected identity: the body goes to the file
        bool identityDiffers = false;
        std::optional<Error> fileError;  // the temporary file could not be made or written
        std::string errorBody;
        std::int64_t copied = 0;
        PartFile part;
        std::unique_ptr<EVP_MD_CTX, DigestFree> digest{EVP_MD_CTX_new()};
    } transfer;
    if (!transfer.digest || EVP_DigestInit_ex(transfer.digest.get(), EVP_sha256(), nullptr) != 1)
        return fail("sha256: cannot set up digest");

    const fs::path target(destination);
    request.onHeaders = [&](const HttpResponse& head) -> Result<void> {
        // Returning success for other statuses lets the body callback collect the error text, with
        // accepted still false and no file opened.
        if (head.status != 200) return {};
        // Tested before the temporary file is created, so a build whose digest changed since its
        // status was read creates no file.
        if (head.headers.get("X-Halvo-SHA256") != std::string(sha256)) {
            transfer.identityDiffers = true;
            return fail(std::string(kIdentityDiffers));
        }
        const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        if (auto created = transfer.part.create(folder); !created) {
            transfer.fileError = created.error();
            return std::unexpected(created.error());
        }
        transfer.accepted = true;
        return {};
    };
    request.sink = [&](std::string_view chunk) -> Result<void> {
        if (!transfer.accepted) {
            // Any answer but a 200 is read only as far as its message: the
            // transport's own error limit covers statuses of 400 and above,
            // while a 204 or an unfollowed 3xx would otherwise stream up to
            // the build's whole length.
            const std::size_t room = static_cast<std::size_t>(kSpriteErrorReplyLimit) + 1 - transfer.errorBody.size();
            // Stores up to one byte past the limit to mark an overflow: with 10 bytes left, room
            // is 11, so a chunk of 50 adds 11 and fails the test below. The stored size never
            // passes the limit plus one, so room cannot wrap below zero.
            transfer.errorBody.append(chunk.substr(0, std::min(room, chunk.size())));
            if (transfer.errorBody.size() > static_cast<std::size_t>(kSpriteErrorReplyLimit))
                return fail(fmt::format("response body exceeds {} bytes", kSpriteErrorReplyLimit));
            return {};
        }
        if (int err = writeAll(transfer.part.fd(), chunk.data(), chunk.size()); err != 0) {
            transfer.fileError = osError("write", transfer.part.path(), err);
            return std::unexpected(*transfer.fileError);
        }
        // Hashed and counted only after the write succeeded, so digest and count describe what
        // went into the file.
        if (EVP_DigestUpdate(transfer.digest.get(), chunk.data(), chunk.size()) != 1)
            return fail("sha256: digest update failed");
        transfer.copied += static_cast<std::int64_t>(chunk.size());
        return {};
    };

    // A build is hundreds of megabytes: ask the disk first, rather than
    // fill it and throw the part away.
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    HALVO_TRY(requireFreeSpace(folder, length, target));

    auto response = env.client.transport().roundTrip(request);
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status != 200) {
        std::optional<Error> readFailure = response->readError;
        if (!readFailure && transfer.errorBody.size() > static_cast<std::size_t>(kSpriteErrorReplyLimit))
            readFailure = Error{fmt::format("response body exceeds {} bytes", kSpriteErrorReplyLimit)};
        return std::unexpected(env.client.responseError(response->status, transfer.errorBody, readFailure, token));
    }
    // A differing identity or a failed create also leaves accepted false, so both are reported
    // here before the general verification text would hide them.
    if (transfer.identityDiffers) return fail(std::string(kIdentityDiffers));
    if (transfer.fileError) return std::unexpected(*transfer.fileError);
    // A body cut short by the connection is judged like any other: by its
    // length and digest.
    if (!transfer.accepted || response->readError) return fail(std::string(kVerificationFailed));

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(transfer.digest.get(), digest.data(), &digestLength) != 1)
        return fail("sha256: digest failed");
    std::string hex;
    // SHA-256 gives 32 bytes, two digits each, hence 64 characters; the 02 keeps a byte 0x0a as
    // "0a".
    for (unsigned int i = 0; i < digestLength; ++i) hex += fmt::format("{:02x}", digest[i]);
    if (transfer.copied != length || hex != sha256) return fail(std::string(kVerificationFailed));

    HALVO_TRY(transfer.part.finish(target));
    return destination;
}

Result<std::string> saveCacheRepack(const StaffEnv& env, Host* host, const std::string& id) {
    auto status = repackAction(env, "status", id, "{}");
    if (!status) return std::unexpected(status.error());
    auto build = verifiedBuildOf(*status);
    if (!build) return std::unexpected(build.error());
    if (host == nullptr) return fail("no window context");

    SaveDialogOptions options;
    options.title = "Save full Halvo cache build";
    options.defaultFilename = "halvo-cache-" + id + ".zip";
    options.filters.push_back({"Cache build ZIP", "*.zip"});
    auto path = host->saveFileDialog(options);
    if (!path) return std::unexpected(path.error());
    // Cancelling counts as success with an empty path, so callers must test for it before they
    // report a saved file.
    if (path->empty()) return std::string{};
    return halvoDownloadCacheRepack(env, id, *path, build->bytes, build->sha256);
}

}  // namespace halvo::staff
