// Moving release files from the service to the disk: two download loops
// (the launcher's own update, and the client and runtime downloads), the
// check of a finished download against a release record's size and SHA-256,
// file hashing, and zip extraction that refuses entries escaping the target.
//
// Bodies stream from the transport straight into the destination; files are
// never held in memory. The destination is created (or truncated) only once
// a 200 answer has arrived without a refused redirect, so an error page
// never overwrites it. A download owns its destination file until it is
// flushed and closed; after a failure the partial file stays for the caller
// to remove or overwrite, except when the disk (or the user's quota) ran
// full: then the partial file is deleted, since it can never be resumed and
// would keep the disk full for everything else.
//
// Disk space is asked for first: when the size of a download is known (the
// expected size, or the cap of an unprotected one), its folder must have
// room for it plus a margin before anything is requested, and an answer
// announcing a larger length is measured again before the file is started.
// Otherwise the download fails with "not enough free space in <folder>:
// 56.1 MB needed, 12.0 MB free" and leaves the destination as it was.
//
// Progress during a transfer is reported on the HTTP transport's thread (it
// must return quickly); the final report comes from the calling thread after
// the transfer. The reports of one download never overlap.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "host/host.hpp"
#include "release/progress.hpp"
#include "service/http_transport.hpp"

namespace halvo {

namespace fs = std::filesystem;

// How an artifact download copes with a bad connection: it has stalled when
// it moves less than the stall limit's rate for its window (30 s below
// 1 KiB/s), and a stalled or broken transfer is tried again up to
// `resumeAttempts` times, `retryPause` × the try's number apart.
struct DownloadPolicy {
    StallLimit stall;
    int resumeAttempts = 3;
    std::chrono::milliseconds retryPause{1000};
};

// The launcher's own update. Reports on "update:progress" (never 100 until
// "Download verified"), refuses any redirect ("launcher release redirects are
// not permitted"), verifies size and SHA-256 at the end. `cancel` ends the
// transfer with "context canceled" when the next piece of the body arrives
// (the application is shutting down); a transport that is shut down ends it
// too.
[[nodiscard]] Result<void> downloadWithProgress(HttpTransport& http, HostSlot& events, std::stop_token cancel,
                                                const std::string& url, const fs::path& destination,
                                                std::int64_t expectedSize, std::string_view expectedSHA256,
                                                std::string_view title, const DownloadPolicy& policy = {});

// The protected client and the runtime archive. Protected when a size or a
// hash is expected: then redirects are refused and the file is verified.
// Reports through `sink` (may be empty). A positive `sizeCap` cuts the body
// one byte past it even when the download is not protected (the caller
// checks its pins itself), so an endless body never fills the disk; a
// protected download is always cut one past its expected size. The cap (or
// the expected size) is also the size the free-space check expects.
[[nodiscard]] Result<void> downloadFlow(HttpTransport& http, const std::string& url, const fs::path& destination,
                                        std::string_view title, std::int64_t expectedSize,
                                        std::string_view expectedSHA256, const ProgressSink& sink,
                                        std::int64_t sizeCap = 0, const DownloadPolicy& policy = {});

// One throttled report of downloadFlow, and its final 100 % report.
void emitFlowProgress(const ProgressSink& sink, std::string_view title, std::int64_t written, std::int64_t total);
void emitFlowFinal(const ProgressSink& sink, std::string_view title, std::int64_t written, std::int64_t total);

// Extracts every entry of a zip archive under `destination`, reporting
// ("Extracting", "k / n files", pct) after each file, in entry order, on the
// calling thread. Entries whose cleaned path would leave the destination
// fail with "zip entry escapes destination: NAME"; entries before it stay
// extracted. Large archives are inflated by a few threads at once; the
// outcome (files, reports, the first error in entry order) is that of an
// in-order extraction. The archive is mapped into memory while it is read:
// it must not be truncated meanwhile.
[[nodiscard]] Result<void> unzipTo(const fs::path& archive, const fs::path& destination, const ProgressSink& sink);

// Lower-case hexadecimal SHA-256 of the whole file.
[[nodiscard]] Result<std::string> fileSHA256(const fs::path& path);

// Size, then SHA-256 (letter case ignored), with the release-record checks
// first.
[[nodiscard]] Result<void> verifyDownloadedArtifact(const fs::path& path, std::int64_t expectedSize,
                                                    std::string_view expectedSHA256);

}  // namespace halvo
