// Progress of long installation steps. Downloads and the extractor report
// through a ProgressSink and never see the event system; App turns a sink
// into "loader:progress" events for one loader row, and the launcher's own
// update reports on "update:progress".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "host/host.hpp"

namespace halvo {

// (title, detail, pct). An empty sink reports nothing.
using ProgressSink = std::function<void(std::string_view title, std::string_view detail, int pct)>;

// The payload of one "loader:progress" event; the page keys its rows by
// `loader` ("launcher", "client", "jre", "cache", "cleanup").
struct LoaderProgress {
    std::string loader;
    std::string title;
    std::string detail;
    int pct = 0;
    bool done = false;  // only on the loader's last event
    std::string err;    // "err" is left out when empty
};

[[nodiscard]] Json toJson(const LoaderProgress& progress);

// One "loader:progress" event; nothing while no application context is set.
void emitLoader(HostSlot& slot, std::string_view loader, std::string_view title, std::string_view detail, int pct,
                bool done, std::string_view err);

// One "update:progress" event {"pct","title","detail"}; nothing without a
// context.
void emitProgress(HostSlot& slot, int pct, std::string_view title, std::string_view detail);

// A sink whose every report is a "loader:progress" event of `loader` with
// done false and no error. `slot` must outlive the sink.
[[nodiscard]] ProgressSink loaderSink(HostSlot& slot, std::string loader);

// A byte count in mebibytes with one decimal: "47.3".
[[nodiscard]] std::string mebibytes(std::int64_t bytes);

}  // namespace halvo
