// The bound methods of the log window and the crash view, by their exact
// names. A header, so the shell (which owns the method table) instantiates
// them.
#pragma once

#include <cstdint>
#include <string>

#include "bridge/method_table.hpp"
#include "diagnostics/crash_logs.hpp"
#include "diagnostics/log_viewer.hpp"

namespace halvo {

namespace diagnostics_detail {

// Shared last step of the log reads: an error passes through unchanged, a snapshot becomes the
// JSON object the page receives.
inline Result<Json> snapshotJson(Result<ClientLogSnapshot> snapshot) {
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    return toJson(*snapshot);
}

}  // namespace diagnostics_detail

// The handlers hold references to `logs` and `crashes`, so both objects must outlive every call
// made through the table. The signature given to bindFn states the argument types explicitly, and
// it has to stay in step with the lambda beside it.
inline void registerLogMethods(MethodTable& table, LogViewer& logs, CrashLogs& crashes) {
    using diagnostics_detail::snapshotJson;
    table.bindFn<Result<Json>(std::int64_t)>(
        "GetClientLogTail", [&logs](std::int64_t maximum) { return snapshotJson(logs.GetClientLogTail(maximum)); });
    table.bindFn<Result<Json>(std::string, std::int64_t, std::int64_t)>(
        "GetClientLogDelta", [&logs](const std::string& path, std::int64_t offset, std::int64_t maximum) {
            return snapshotJson(logs.GetClientLogDelta(path, offset, maximum));
        });
    table.bindFn<Result<Json>(std::int64_t, std::int64_t)>(
        "GetLauncherLogDelta", [&logs](std::int64_t offset, std::int64_t maximum) {
            return snapshotJson(logs.GetLauncherLogDelta(offset, maximum));
        });
    table.bindFn<Result<Json>()>("GetClientLogFull", [&logs] { return snapshotJson(logs.GetClientLogFull()); });
    table.bindFn<Result<Json>()>("GetLauncherLogFull", [&logs] { return snapshotJson(logs.GetLauncherLogFull()); });
    // Bound straight to the member function, as its result isn't a snapshot that needs converting
    // here.
    table.bind("UploadClientLog", logs, &LogViewer::UploadClientLog);

    table.bindFn<Json()>("ListCrashLogs", [&crashes] {
        // Starts as an array, so having no crash logs gives [] and not null.
        Json list = Json::array();
        for (const auto& summary : crashes.ListCrashLogs()) list.push_back(toJson(summary));
        return list;
    });
    // The return type is spelled out because the two returns differ in type, an unexpected error
    // and a Json value, and could not be deduced.
    table.bindFn<Result<Json>(std::string)>("GetCrashLog", [&crashes](const std::string& path) -> Result<Json> {
        auto content = crashes.GetCrashLog(path);
        if (!content) return std::unexpected(std::move(content.error()));
        return toJson(*content);
    });
}

}  // namespace halvo
