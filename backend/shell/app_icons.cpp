/*
 * Picks the application icon for the local date and keeps the window and the desktop entries
 * showing it. A clock thread asks for the current season at each tick and hands it to
 * AppIconClock::check, which extracts the images, sets the window icon and then updates the
 * shortcuts. Extraction comes first because the two later steps work with the path of a PNG on
 * disk. The season last applied lives in the clock object, so a tick without a change does no file
 * work.
 */
#include "shell/app_icons.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "host/host.hpp"
#include "platform/atomic_file.hpp"
#include "platform/desktop_icons.hpp"
#include "platform/process_info.hpp"
#include "platform/uri_scheme.hpp"
#include "shell/embedded_files.hpp"
#include "state/paths.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;

// These must match the strings appIconSeason returns, since a season is also the stem of its
// embedded and extracted files, as in "winter.png".
constexpr std::string_view kSeasons[] = {"default", "halloween", "winter"};
constexpr std::string_view kExtensions[] = {"png", "ico"};

bool holdsExactly(const fs::path& path, std::span<const unsigned char> bytes) {
    std::error_code ec;
    // A missing file ends here: file_size reports an error and the answer is false, so the caller
    // writes it. A different size is settled without reading the content.
    if (fs::file_size(path, ec) != bytes.size() || ec) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return current.size() == bytes.size() && std::equal(bytes.begin(), bytes.end(), current.begin(),
                                                        [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
}

}  // namespace

std::string_view appIconSeason(const std::tm& local) {
    int month = local.tm_mon + 1;
    if (month <= 8) return "default";
    if (month == 12) return "winter";
    if (month != 11) return "halloween";
    // Weekday of 1 November (Sunday = 0) by Sakamoto's method; the third
    // Monday of November is then day 15 + ((8 - w) mod 7).
    static constexpr int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int year = local.tm_year + 1900;
    // For 2024 the sum is 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 mod 7 is 5, a Friday. The
    // third Monday is then 15 + (8 - 5) mod 7 = 18, so 17 November is still "halloween" and the
    // 18th is "winter".
    int weekday = (year + year / 4 - year / 100 + year / 400 + offsets[10] + 1) % 7;
    int thirdMonday = 15 + (8 - weekday) % 7;
    return local.tm_mday < thirdMonday ? "halloween" : "winter";
}

std::string_view currentAppIconSeason() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own tm, so threads asking at the same time share no buffer.
    localtime_r(&now, &local);
    return appIconSeason(local);
}

std::span<const unsigned char> appIconBytes(std::string_view season, std::string_view extension) {
    auto file = findEmbeddedFile("assets/icons/" + std::string(season) + "." + std::string(extension));
    return file ? file->bytes : std::span<const unsigned char>{};
}

Result<void> writeAppIcon(const fs::path& path, std::span<const unsigned char> bytes) {
    if (holdsExactly(path, bytes)) return {};
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    HALVO_TRY(writeLauncherFile(path, text));
    // The desktop's menu and notification services read these as other
    // processes; they are not private.
    if (::chmod(path.c_str(), 0644) != 0)
        return fail(fmt::format("chmod {}: {}", path.string(), std::system_category().message(errno)));
    return {};
}

Result<void> extractAppIcons(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("mkdir {}: {}", folder.string(), ec.message()));
    // Running this again is cheap, as writeAppIcon leaves files with matching bytes alone. After
    // an error the images written before it stay in the folder.
    for (std::string_view season : kSeasons)
        for (std::string_view extension : kExtensions)
            HALVO_TRY(writeAppIcon(folder / fmt::format("{}.{}", season, extension), appIconBytes(season, extension)));
    return {};
}

Result<void> applyNativeAppIcon(Host& context, std::string_view season, std::stop_token stop) {
    struct Answer {
        std::mutex mu;
        std::condition_variable_any cv;
        std::optional<Result<void>> result;
    };
    // Shared with the UI thread's callback, which may come after this call
    // gave up waiting.
    auto answer = std::make_shared<Answer>();
    context.setWindowIcon(appIconPath(season, "png").string(), [answer](Result<void> result) {
        {
            std::lock_guard lock(answer->mu);
            answer->result = std::move(result);
        }
        answer->cv.notify_all();
    });
    // The lock is taken only after setWindowIcon returns, so a callback that runs inside that call
    // can still lock the mutex.
    std::unique_lock lock(answer->mu);
    // The wait returns the last value of its predicate, so an answer already stored when `stop` is
    // requested is still used.
    if (!answer->cv.wait(lock, stop, [&] { return answer->result.has_value(); })) return fail("context canceled");
    return *answer->result;
}

Result<void> updateAppIconShortcuts(std::string_view season) {
    auto executable = HALVO_TRY(executablePath());
    DesktopIconTargets targets;
    targets.executable = executable;
    targets.schemeEntry = schemeRegistrationPaths().desktopEntry;
    targets.folders.push_back(userApplicationsDir());
    // A desktop that is the home folder itself is not walked into every
    // folder below it.
    fs::path desktop = userDesktopDir();
    std::error_code ec;
    // An error makes equivalent return false, so the desktop is then listed as an ordinary folder.
    if (fs::equivalent(desktop, homeDir(), ec))
        targets.shallowFolders.push_back(desktop);
    else
        targets.folders.push_back(desktop);
    auto updated = updateDesktopEntryIcons(targets, appIconPath(season, "png").string());
    // The refresh runs even when the update failed, and only the update's result is returned.
    refreshDesktopDatabase(userApplicationsDir());
    return updated;
}

AppIconSteps AppIconSteps::standard(Host& context) {
    return AppIconSteps{
        .extract = [] { return extractAppIcons(installRoot() / "icons"); },
        .applyNative = [&context](std::string_view season, std::stop_token stop) {
            return applyNativeAppIcon(context, season, std::move(stop));
        },
        .updateShortcuts = [](std::string_view season) { return updateAppIconShortcuts(season); },
    };
}

void AppIconClock::check(std::string_view season, std::stop_token stop) {
    // applied_ starts empty, so the first check runs the steps. If "winter" later fails at the
    // shortcuts, applied_ stays "halloween" and the next tick repeats all three.
    if (season == applied_) return;
    if (auto extracted = steps_.extract(); !extracted) return logLine("app icon: " + extracted.error().message);
    if (auto applied = steps_.applyNative(season, stop); !applied) return logLine("app icon: " + applied.error().message);
    if (auto updated = steps_.updateShortcuts(season); !updated)
        return logLine("app icon shortcuts: " + updated.error().message);
    applied_ = std::string(season);
}

std::function<void()> startAppIconClock(AppIconSteps steps, std::chrono::milliseconds period) {
    struct Running {
        std::jthread thread;
        std::once_flag stopped;
    };
    auto running = std::make_shared<Running>();
    running->thread = std::jthread([steps = std::move(steps), period](std::stop_token stop) mutable {
        AppIconClock clock(std::move(steps));
        std::mutex mu;
        std::condition_variable_any tick;
        while (!stop.stop_requested()) {
            clock.check(currentAppIconSeason(), stop);
            std::unique_lock lock(mu);
            // The predicate is constantly false, so only the period or a stop request ends the
            // wait. The mutex guards no data; the wait just requires a lock.
            tick.wait_for(lock, stop, period, [] { return false; });
        }
    });
    return [running] {
        // Copies of the cancel action share one flag. A second caller arriving during the first
        // call waits in call_once until that call has finished.
        std::call_once(running->stopped, [&] {
            running->thread.request_stop();
            // A thread cannot join itself, so a cancel made from within a step on the clock's
            // thread detaches instead, and the loop ends at its next stop check.
            if (running->thread.get_id() != std::this_thread::get_id())
                running->thread.join();
            else
                running->thread.detach();
        });
    };
}

}  // namespace halvo
