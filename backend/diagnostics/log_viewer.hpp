// The log window's reads of the game client's log and the launcher's own log
// (live tails, deltas since the last read, whole logs for copying) and the
// upload of the client log.
//
// The reads keep no state: the page carries the path and offset of its last
// answer into the next call. Absence of a log is never a failure for them;
// an empty snapshot says so. Every member may be called from any thread at
// once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "diagnostics/log_files.hpp"
#include "diagnostics/log_upload.hpp"
#include "service/service_client.hpp"

namespace halvo {

namespace fs = std::filesystem;

class ConfigStore;

inline constexpr std::int64_t kFullLogLimit = 16777216;

class LogViewer {
public:
    // `client` and `config` must outlive the viewer. `uploader` defaults to
    // one over `client` that really waits between attempts.
    LogViewer(ServiceClient& client, const ConfigStore& config, ServiceEndpoints endpoints, fs::path installRoot,
              fs::path launcherLog, ClientLogUploader::Wait uploadWait = {});

    // Bound methods.

    // The end of the current client log. Error: "could not read client log
    // at <path>" when a non-empty log could not be read.
    [[nodiscard]] Result<ClientLogSnapshot> GetClientLogTail(std::int64_t maximum);
    // What is new in the current client log since `offset` of the log at
    // `path`; a different path (the game started a new log) starts over.
    // Error: "could not read client log at <path>: <reason>".
    [[nodiscard]] Result<ClientLogSnapshot> GetClientLogDelta(const std::string& path, std::int64_t offset,
                                                              std::int64_t maximum);
    // The same for the launcher log. Error: "could not read launcher log: <reason>".
    [[nodiscard]] Result<ClientLogSnapshot> GetLauncherLogDelta(std::int64_t offset, std::int64_t maximum);
    // Whole logs (their last 16 MiB at most). Errors: "could not read client
    // log at <path>: <reason>", "could not stat launcher log: <reason>",
    // "could not read launcher log: <reason>".
    [[nodiscard]] Result<ClientLogSnapshot> GetClientLogFull();
    [[nodiscard]] Result<ClientLogSnapshot> GetLauncherLogFull();
    // Uploads the current client log and returns the service's link to it.
    // Errors: "not signed in — log in first", "no log content — try
    // launching the game first" and those of uploadClientLogChunks. Blocks
    // the calling thread for the whole upload.
    [[nodiscard]] Result<std::string> UploadClientLog();

private:
    const ConfigStore& config_;
    ServiceEndpoints endpoints_;
    fs::path installRoot_;
    fs::path launcherLog_;
    ClientLogUploader uploader_;
};

}  // namespace halvo
