// Reading the game client's log and the launcher's own log for the log
// window, the crash relay and the support bundle. Every function here opens
// the file itself and keeps no state, so reads may run on any thread, at the
// same time as each other and as the game client writing its log.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"
#include "base/json.hpp"

namespace halvo {

namespace fs = std::filesystem;

// What one read of a log gives the page (and the other diagnostics code).
// The members carry the names of the record the page receives; an empty
// `Path` means there is no log.
struct ClientLogSnapshot {
    std::string Path;
    std::string Source;  // "session-latest.txt", ..., or "launcher.log"
    std::string Content;
    std::int64_t Size = 0;   // file size when read
    std::string ModifiedAt;  // local time, RFC 3339 (see formatModifiedAt)
    std::int64_t FromOffset = 0;
    std::int64_t ToOffset = 0;
    bool FullReset = false;
};

// {"path","source","content","size","modified_at","from_offset","to_offset","full_reset"}
[[nodiscard]] Json toJson(const ClientLogSnapshot& snapshot);

// One window of a file as tailFileFrom reads it.
struct FileWindow {
    std::string content;
    std::int64_t fromOffset = 0;
    std::int64_t toOffset = 0;
    std::int64_t size = 0;
    fs::file_time_type modifiedAt{};
    bool fullReset = false;
};

// The part of `path` that is new since `offset`, at most `maximum` bytes
// (0 or less means 131072; more than 2 MiB means 2 MiB). When the offset
// cannot continue the previous read (0, past the end because the file was
// replaced or truncated, or more than `maximum` behind) the result is a fresh
// window over the end of the file, starting at its first whole line, with
// fullReset set. Fails with the file system's text when the file cannot be
// opened, inspected or read.
[[nodiscard]] Result<FileWindow> tailFileFrom(const fs::path& path, std::int64_t offset, std::int64_t maximum);

// One existing client log file.
struct ClientLogCandidate {
    fs::path path;
    std::string source;
    std::int64_t size = 0;
    fs::file_time_type modifiedAt{};
};

// The current client log under the install root: "logs/session-latest.txt"
// whenever it exists, else the most recently modified of
// "logs/session-previous.txt", "client.log" and "logs/latest.txt".
[[nodiscard]] std::optional<ClientLogCandidate> findClientLog();

// The end of the current client log as a fresh window (maximum below 1 means
// 65536, above 262144 means 262144). No client log gives an empty snapshot;
// a read failure gives path, source, size and time without content.
[[nodiscard]] ClientLogSnapshot readClientLogTail(std::int64_t maximum);

// The overloads without a root use the install root of the current home
// folder; these take it explicitly.
[[nodiscard]] std::optional<ClientLogCandidate> findClientLog(const fs::path& installRoot);
[[nodiscard]] ClientLogSnapshot readClientLogTail(const fs::path& installRoot, std::int64_t maximum);

// A file opened for reading by offset, closed when the object goes. Reads
// never move a shared position, so one object may serve several reads.
class OpenFile {
public:
    struct Info {
        std::int64_t size = 0;
        fs::file_time_type modifiedAt{};
        bool isDirectory = false;
    };

    // Errors read like the system's own: "open <path>: no such file or
    // directory" (marked missingFile).
    [[nodiscard]] static Result<OpenFile> open(const fs::path& path);
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    [[nodiscard]] Result<Info> inspect() const;
    // Fills `out` from `offset` until it is full or the file ends; returns
    // the bytes read (fewer than out.size() only at the end of the file).
    [[nodiscard]] Result<std::size_t> readAt(std::int64_t offset, std::span<char> out) const;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    OpenFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    fs::path path_;
};

// A modification time as local-time RFC 3339 with up to nine fractional
// digits (trailing zeros dropped) and the zone offset, e.g.
// "2026-03-01T14:05:09.25+01:00".
[[nodiscard]] std::string formatModifiedAt(fs::file_time_type time);

}  // namespace halvo
