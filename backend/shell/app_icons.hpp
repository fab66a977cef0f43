// Seasonal application icons: "default" most of the year, "halloween" from
// September to the day before the third Monday of November, "winter" from
// then to the end of December.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace halvo {

// Season for a local calendar date (tm_year, tm_mon, tm_mday are read).
[[nodiscard]] std::string_view appIconSeason(const std::tm& local);

// The season for the current local time.
[[nodiscard]] std::string_view currentAppIconSeason();

// The built-in icon bytes of a season ("png" or "ico"); empty when unknown.
[[nodiscard]] std::span<const unsigned char> appIconBytes(std::string_view season, std::string_view extension);

class Host;

// Writes `bytes` to `path` (mode 0644) unless the file already holds exactly
// these bytes, in which case it is not touched at all.
[[nodiscard]] Result<void> writeAppIcon(const std::filesystem::path& path, std::span<const unsigned char> bytes);

// The six built-in images into `folder` (made with its parents): default,
// halloween, winter, each as "png" then "ico". The first error ends it.
[[nodiscard]] Result<void> extractAppIcons(const std::filesystem::path& folder);

// The season's extracted PNG as the window's icon (and the tray's, once the
// tray runs). Waits for the UI thread's answer or for `stop`, which fails
// with "context canceled".
[[nodiscard]] Result<void> applyNativeAppIcon(Host& context, std::string_view season, std::stop_token stop);

// The season's PNG path as the Icon of the `halvo` scheme's desktop entry
// and of every desktop entry in the application menu folder and on the
// desktop that starts the running executable; then the menu's desktop
// database is refreshed. Never creates an entry.
[[nodiscard]] Result<void> updateAppIconShortcuts(std::string_view season);

// The three steps a season change runs, replaceable for tests.
struct AppIconSteps {
    std::function<Result<void>()> extract;
    std::function<Result<void>(std::string_view season, std::stop_token stop)> applyNative;
    std::function<Result<void>(std::string_view season)> updateShortcuts;

    // The real steps, acting on `context` (which must outlive the clock).
    [[nodiscard]] static AppIconSteps standard(Host& context);
};

// What one clock keeps between ticks: the season last applied in full.
// Used by one thread at a time.
class AppIconClock {
public:
    explicit AppIconClock(AppIconSteps steps) : steps_(std::move(steps)) {}

    // When `season` differs from the last one applied, runs the steps in
    // order until one fails ("app icon: <error>" or "app icon shortcuts:
    // <error>" in the log). The season counts as applied only when all three
    // succeeded, so a failure is retried at the next check.
    void check(std::string_view season, std::stop_token stop = {});

    [[nodiscard]] const std::string& applied() const { return applied_; }

private:
    AppIconSteps steps_;
    std::string applied_;
};

// Starts the seasonal icon clock on a thread of its own: a check at once,
// then one every `period`. Returns the cancel action, which may be called
// from any thread, more than once: it stops the clock and waits for its
// thread (a check waiting for the UI thread gives up at once).
[[nodiscard]] std::function<void()> startAppIconClock(AppIconSteps steps,
                                                      std::chrono::milliseconds period = std::chrono::seconds(30));

}  // namespace halvo
