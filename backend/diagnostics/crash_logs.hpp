// The game client's crash files: the JVM's fatal-error files
// ("hs_err_pid<N>.log") and compiler replay files ("replay_pid<N>.log") that
// it leaves in its working folder, and the client's log of its previous
// session. The crash view lists and reads them; when the client exits with a
// non-zero code the player is told and a short report is relayed to the
// service.
//
// Nothing is cached: every list, read and report scans the folders anew, and
// crash files are never moved or deleted. Only files the scan lists can be
// read, and only when their real location is one of the scanned folders, so
// a symbolic link planted there cannot expose another file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "service/service_client.hpp"

namespace halvo {

namespace fs = std::filesystem;

class ConfigStore;
class HostSlot;

struct CrashLogSummary {
    std::string Path;
    std::string Name;
    std::int64_t PID = 0;  // 0 for the session log or when the digits do not fit
    std::int64_t Size = 0;
    std::string ModifiedAt;  // formatModifiedAt of the file's time
    std::string Kind;        // "hs_err", "replay" or "session_previous"
};

struct CrashLogContent {
    CrashLogSummary Summary;
    std::string Content;  // the first 1 MiB
    bool Truncated = false;
};

// {"path","name","pid","size","modified_at","kind"}; the content adds
// "content" and "truncated" to the same object.
[[nodiscard]] Json toJson(const CrashLogSummary& summary);
[[nodiscard]] Json toJson(const CrashLogContent& content);

// The crash files of the install root and its "logs" folder, then
// "logs/session-previous.txt"; newest first (by the ModifiedAt text, stable).
// Unreadable folders and entries are skipped.
[[nodiscard]] std::vector<CrashLogSummary> scanCrashLogs(const fs::path& installRoot);

// One listed file. Errors: "crash log path is empty", "crash log not in
// allowlist: <path>" (the path must equal a listed Path byte for byte, and
// its real location must lie in a scanned folder), "read failed: <reason>".
[[nodiscard]] Result<CrashLogContent> readCrashLog(const fs::path& installRoot, const std::string& path);

// The newest fatal-error file's path and its first 32 KiB; two empty texts
// when there is none or it cannot be read.
struct HsErrSnippet {
    std::string path;
    std::string text;
};
[[nodiscard]] HsErrSnippet findHsErrSnippet(const fs::path& installRoot);

// The crash relay body: what reportJVMCrash sends.
struct CrashRelay {
    std::string clientVersion;
    int exitCode = 0;
    std::int64_t durationMs = 0;
    std::string tail;
    std::string hsErrPath;
    std::string hsErrTail;
};
[[nodiscard]] OrderedJson toJson(const CrashRelay& relay);

// The crash view's bound methods and the crash reporter handed to the game
// session. Every member may be called from any thread at once.
class CrashLogs {
public:
    // Runs a piece of work on a task of its own. The default starts a
    // detached thread; tests run the work inline.
    using TaskRunner = std::function<void(std::function<void()>)>;

    // `client`, `config` and `context` must outlive this object (and any
    // report still running).
    CrashLogs(ServiceClient& client, const ConfigStore& config, HostSlot& context, ServiceEndpoints endpoints,
              fs::path installRoot, fs::path launcherLog, TaskRunner runTask = {});

    // How the player is told about a crash: the launcher's toast (title,
    // body). Unset: a plain desktop notification through the context.
    using Toast = std::function<void(const std::string&, const std::string&)>;
    void setToast(Toast toast) { toast_ = std::move(toast); }

    // Bound methods.
    [[nodiscard]] std::vector<CrashLogSummary> ListCrashLogs();
    [[nodiscard]] Result<CrashLogContent> GetCrashLog(const std::string& path);

    // The client ended with `exitCode` after starting at `started`. A
    // non-zero code notifies the player (on a task of its own) and, when a
    // player is signed in, relays a crash report; the relay's outcome goes
    // to the launcher log only. Blocks for the relay (up to 15 s); the game
    // session calls it on a thread of its own.
    void reportJVMCrash(int exitCode, std::chrono::system_clock::time_point started);

    // reportJVMCrash as the game session's hook. The object must outlive
    // every call of the returned function.
    [[nodiscard]] std::function<void(int, std::chrono::system_clock::time_point)> crashReporter();

private:
    ServiceClient& client_;
    const ConfigStore& config_;
    HostSlot& context_;
    ServiceEndpoints endpoints_;
    fs::path installRoot_;
    fs::path launcherLog_;
    TaskRunner runTask_;
    Toast toast_;
};

}  // namespace halvo
