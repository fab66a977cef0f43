/*
 * Turns progress reports into JSON events on the host. A sink from loaderSink reports through
 * emitLoader, which builds its payload with toJson; emitProgress assembles a smaller one itself.
 */
#include "release/progress.hpp"

#include <fmt/format.h>

namespace halvo {

Json toJson(const LoaderProgress& progress) {
    Json out = {
        {"loader", progress.loader}, {"title", progress.title}, {"detail", progress.detail},
        {"pct", progress.pct},       {"done", progress.done},
    };
    if (!progress.err.empty()) out["err"] = progress.err;
    return out;
}

void emitLoader(HostSlot& slot, std::string_view loader, std::string_view title, std::string_view detail, int pct,
                bool done, std::string_view err) {
    Host* context = slot.get();
    if (!context) return;
    LoaderProgress progress{std::string(loader), std::string(title), std::string(detail), pct, done, std::string(err)};
    context->emit("loader:progress", toJson(progress));
}

void emitProgress(HostSlot& slot, int pct, std::string_view title, std::string_view detail) {
    Host* context = slot.get();
    if (!context) return;
    context->emit("update:progress", Json{{"pct", pct}, {"title", title}, {"detail", detail}});
}

ProgressSink loaderSink(HostSlot& slot, std::string loader) {
    // The slot is captured by reference and read again at each report, so a context set or cleared
    // after the sink was made still counts. The name is moved in, so the sink owns its copy.
    return [&slot, loader = std::move(loader)](std::string_view title, std::string_view detail, int pct) {
        emitLoader(slot, loader, title, detail, pct, false, "");
    };
}

std::string mebibytes(std::int64_t bytes) {
    // The cast keeps the fraction that integer division would drop: 1572864 bytes give "1.5".
    return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0);
}

}  // namespace halvo
