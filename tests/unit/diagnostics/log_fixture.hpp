// The crash view, the log window and the client-log upload over the scripted
// transport of the service tests, in a temporary HOME whose install root the
// tests fill with log and crash files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/crash_logs.hpp"
#include "diagnostics/log_viewer.hpp"
#include "host/host.hpp"
#include "state/paths.hpp"
#include "support/recording_shell.hpp"
#include "unit/service/service_fixture.hpp"

namespace halvo::test {

namespace fs = std::filesystem;

// Records the desktop notifications it is asked to show.
using NotifyingShell = RecordingShell;

// Sets a file's modification time to `base` plus `seconds`, so tests choose
// which file is the newest.
inline void touchAt(const fs::path& path, int seconds) {
    static const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(path, base + std::chrono::seconds(seconds));
}

// `count` numbered lines of 12 bytes each ("line 000001\n").
inline std::string numberedLines(int count, int first = 1) {
    std::string text;
    text.reserve(static_cast<std::size_t>(count) * 12);
    char line[32];
    for (int i = first; i < first + count; ++i) {
        std::snprintf(line, sizeof line, "line %06d\n", i);
        text += line;
    }
    return text;
}

// One multipart form as the upload sends it: the text fields by name and
// the file part's name, type and bytes.
struct SentForm {
    std::map<std::string, std::string> fields;
    std::string fileName;
    std::string fileType;
    std::string fileBytes;
};

inline std::optional<SentForm> parseForm(const HttpRequest& request) {
    auto type = request.headers.get("Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    if (!type || type->rfind(prefix, 0) != 0) return std::nullopt;
    const std::string delimiter = "--" + type->substr(prefix.size());
    const std::string& body = request.body;
    if (body.rfind(delimiter + "\r\n", 0) != 0 || !body.ends_with(delimiter + "--\r\n")) return std::nullopt;

    SentForm form;
    std::size_t at = delimiter.size() + 2;
    while (at < body.size()) {
        const std::size_t headersEnd = body.find("\r\n\r\n", at);
        const std::size_t next = body.find("\r\n" + delimiter, at);
        if (headersEnd == std::string::npos || next == std::string::npos || headersEnd > next) return std::nullopt;
        const std::string headers = body.substr(at, headersEnd - at);
        std::string value = body.substr(headersEnd + 4, next - headersEnd - 4);
        auto quotedAfter = [&headers](const std::string& key) -> std::string {
            auto start = headers.find(key + "=\"");
            if (start == std::string::npos) return {};
            start += key.size() + 2;
            return headers.substr(start, headers.find('"', start) - start);
        };
        const std::string name = quotedAfter("name");
        if (name == "chunk") {
            form.fileName = quotedAfter("filename");
            auto typeAt = headers.find("Content-Type: ");
            form.fileType = typeAt == std::string::npos ? "" : headers.substr(typeAt + 14);
            form.fileBytes = std::move(value);
        } else {
            form.fields[name] = std::move(value);
        }
        at = next + 2 + delimiter.size();
        if (body.compare(at, 2, "--") == 0) break;
        at += 2;
    }
    return form;
}

class LogFixture : public ServiceFixture {
protected:
    LogFixture() { context.set(&shell); }

    fs::path root() const { return home.root(); }
    fs::path logs() const { return home.root() / "logs"; }
    fs::path launcherLog() const { return logPath(); }

    fs::path write(const fs::path& path, const std::string& bytes) {
        writeFile(path, bytes);
        return path;
    }

    NotifyingShell shell;
    HostSlot context;
    std::vector<std::chrono::milliseconds> waits;
    // Tasks run at once on the calling thread, so a test sees their effects
    // when the call returns.
    CrashLogs crashes{
        client, config, context, kTestEndpoints, home.root(), logPath(), [](std::function<void()> work) { work(); }};
    LogViewer viewer{client,      config,    kTestEndpoints,
                     home.root(), logPath(), [this](std::chrono::milliseconds pause) { waits.push_back(pause); }};
};

}  // namespace halvo::test
