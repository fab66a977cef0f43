/*
 * Checks the seasonal app icon from the calendar date to the window. A date gives a season name,
 * the name selects a PNG and an ICO image, extraction writes the images to an icons folder, and
 * the shell receives the path of the season's PNG. AppIconClock runs extraction, the native icon
 * and the shortcuts in that order and remembers a season once all three succeed. The clock tests
 * replace these steps with scripted ones, while the last test runs the real native step against
 * shells that answer, fail or stay silent.
 */
#include "shell/app_icons.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "shell/webshell/fake_shell.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_home.hpp"

namespace halvo {
namespace {

TEST(AppIconSeason, DateTable) {
    struct Case {
        int year, month, day;
        const char* season;
    };
    // The rows sit on both sides of each change. January to August is default and halloween starts
    // on 1 September. Winter starts on the third Monday of November, which is the 18th in 2024,
    // the 17th in 2025, the 16th in 2026 and the 15th in 2027, and it lasts through 31 December.
    const Case cases[] = {
        {2026, 8, 31, "default"},  {2026, 9, 1, "halloween"},   {2026, 12, 31, "winter"},
        {2027, 1, 1, "default"},   {2026, 11, 15, "halloween"}, {2026, 11, 16, "winter"},
        {2025, 11, 16, "halloween"}, {2025, 11, 17, "winter"},  {2027, 11, 14, "halloween"},
        {2027, 11, 15, "winter"},  {2024, 11, 17, "halloween"}, {2024, 11, 18, "winter"},
    };
    for (const auto& c : cases) {
        // std::tm counts years from 1900 and months from 0, so 16 November 2026 becomes 126, 10,
        // 16. The weekday field stays 0 for each row, so the season has to follow from year, month
        // and day alone.
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        EXPECT_EQ(appIconSeason(t), c.season) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(AppIconSeason, EverySeasonHasBothImages) {
    for (const char* season : {"default", "halloween", "winter"}) {
        auto png = appIconBytes(season, "png");
        // A PNG file opens with an 8-byte signature whose second byte is 'P', so more than 8 bytes
        // means there is content behind it. Being fatal, the check also protects the index below.
        ASSERT_GT(png.size(), 8u) << season;
        EXPECT_EQ(png[1], 'P');
        EXPECT_GT(appIconBytes(season, "ico").size(), 0u) << season;
    }
}

TEST(ExtractAppIcons, WritesTheSixImagesAndLeavesEqualFilesAlone) {
    test::TempHome home;
    auto folder = home.root() / "icons";
    ASSERT_TRUE(extractAppIcons(folder));
    // Filled season by season, PNG before ICO: index 2 is halloween.png and index 3 is
    // halloween.ico. The checks on files[3] further down rely on this order.
    std::vector<std::filesystem::path> files;
    for (const char* season : {"default", "halloween", "winter"})
        for (const char* extension : {"png", "ico"}) {
            auto path = folder / (std::string(season) + "." + extension);
            auto bytes = appIconBytes(season, extension);
            EXPECT_EQ(test::readFile(path), std::string(bytes.begin(), bytes.end())) << path;
            EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0644)) << path;
            files.push_back(path);
        }
    // Exactly six entries, so extraction may leave no temporary file in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator{}), 6);

    // Unchanged files keep their time stamp; a damaged one is written again.
    auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    // Set back a full day so that any rewrite shows clearly in the time stamp.
    for (const auto& path : files) std::filesystem::last_write_time(path, old);
    // Has to come after the time stamps are set back, or the damaged file would look old again.
    test::writeFile(files[3], "damaged");
    ASSERT_TRUE(extractAppIcons(folder));
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(std::filesystem::last_write_time(files[i]) == old, i != 3) << files[i];
    auto ico = appIconBytes("halloween", "ico");
    // The damaging write already gave this file a new time stamp, so it is the content that proves
    // the repair.
    EXPECT_EQ(test::readFile(files[3]), std::string(ico.begin(), ico.end()));
}

// The clock's three steps, each answering from a script and counting calls.
struct ScriptedSteps {
    // Names of the steps in the order they ran, including one that failed.
    std::vector<std::string> calls;
    std::string failing;  // "extract", "native" or "shortcuts"

    AppIconSteps steps() {
        // The name is recorded before the failure is decided, so a failing step still shows up in
        // calls. The lambda holds a pointer to this object, which therefore has to outlive the
        // clock that uses the steps.
        auto step = [this](const char* name) -> Result<void> {
            calls.emplace_back(name);
            if (failing == name) return fail(std::string(name) + " broke");
            return {};
        };
        // Each member copies the step lambda, so nothing refers to the local variable after the
        // return. The season passed in is ignored: the script tracks order and failure, not
        // arguments.
        return AppIconSteps{
            .extract = [step] { return step("extract"); },
            .applyNative = [step](std::string_view, std::stop_token) { return step("native"); },
            .updateShortcuts = [step](std::string_view) { return step("shortcuts"); },
        };
    }
};

TEST(AppIconClock, AFailedStepIsLoggedAndRetriedAtTheNextCheck) {
    test::TempHome home;
    ScriptedSteps script;
    AppIconClock clock(script.steps());
    using Calls = std::vector<std::string>;

    script.failing = "shortcuts";
    clock.check("winter");
    EXPECT_EQ(script.calls, (Calls{"extract", "native", "shortcuts"}));
    // Two of three steps succeeded, yet nothing counts as applied. The season is recorded after
    // the last step, which is what makes the next check try again.
    EXPECT_EQ(clock.applied(), "");

    script.failing = "extract";
    script.calls.clear();
    clock.check("winter");
    // A failed extraction ends the check, so the later steps do not run. The retry also begins at
    // the first step again, although extraction succeeded last time.
    EXPECT_EQ(script.calls, (Calls{"extract"}));

    script.failing = "native";
    script.calls.clear();
    clock.check("winter");
    EXPECT_EQ(script.calls, (Calls{"extract", "native"}));

    script.failing.clear();
    script.calls.clear();
    clock.check("winter");
    // With no failure left the whole chain runs once more, and this time the season is kept.
    EXPECT_EQ(script.calls, (Calls{"extract", "native", "shortcuts"}));
    EXPECT_EQ(clock.applied(), "winter");

    script.calls.clear();
    clock.check("winter");
    EXPECT_TRUE(script.calls.empty()) << "an applied season is not applied again";
    clock.check("default");
    EXPECT_EQ(script.calls.size(), 3u) << "a new season is";

    std::string log = test::readFile(home.root() / "launcher.log");
    // A shortcut failure has its own log prefix, while extraction and the native icon share "app
    // icon: ".
    EXPECT_NE(log.find(" app icon shortcuts: shortcuts broke\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" app icon: extract broke\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" app icon: native broke\n"), std::string::npos) << log;
}

TEST(AppIconClock, ChecksAtOnceAndStopsWhenCancelled) {
    test::TempHome home;
    std::atomic<int> checks{0};
    AppIconSteps steps{
        .extract = [] { return Result<void>{}; },
        .applyNative = [&](std::string_view, std::stop_token) -> Result<void> {
            // Counted on the clock's side and read by the test, hence the atomic. The step fails
            // on purpose: a season applied with success would not run again, and the count would
            // stop at 1.
            ++checks;
            return fail("keeps failing, so every tick runs the steps");
        },
        .updateShortcuts = [](std::string_view) { return Result<void>{}; },
    };
    auto cancel = startAppIconClock(steps, std::chrono::milliseconds(20));
    // Waits for three checks, but no longer than 500 × 5 ms = 2.5 s, so a clock that never ticks
    // fails the test instead of hanging it.
    for (int i = 0; i < 500 && checks < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel();
    int atCancel = checks;
    EXPECT_GE(atCancel, 3);
    // Five times the 20 ms interval, long enough for a clock that is still alive to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(checks, atCancel) << "no check after the cancel returned";
    cancel();  // a second cancel is harmless
}

// A shell whose UI thread never answers: the icon step must still give up
// when the clock is cancelled, so shutdown never hangs on it.
class SilentShell final : public test::RecordingShell {
public:
    void setWindowIcon(const std::string&, std::function<void(Result<void>)> done) override {
        // Keeps the callback without calling it, which leaves the caller waiting. The test can
        // fire it later by hand.
        pending.push_back(std::move(done));
    }
    std::vector<std::function<void(Result<void>)>> pending;
};

TEST(ApplyNativeAppIcon, HandsTheSeasonsPngToTheShellAndWaitsForItsAnswer) {
    test::TempHome home;
    FakeShell shell;
    // Answers are used in order: the empty string is success for the first call and the text is
    // the error of the second.
    shell.setAnswers({{"windowIcon", {"", "load seasonal window icon: broken"}}});
    // A default stop token can never be triggered, so this call ends through the shell's answer.
    EXPECT_TRUE(applyNativeAppIcon(shell, "halloween", {}));
    auto second = applyNativeAppIcon(shell, "winter", {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "load seasonal window icon: broken");
    EXPECT_EQ(shell.record()[0]["path"], (home.root() / "icons" / "halloween.png").string());

    SilentShell silent;
    std::stop_source stop;
    // Declared after silent and stop, so the jthread is joined before either is destroyed.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    // Blocks until the stop request arrives after about 50 ms, then reports the cancellation as an
    // error.
    auto waited = applyNativeAppIcon(silent, "winter", stop.get_token());
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().message, "context canceled");
    // The waiting call has already returned, so its callback must not touch anything that lived in
    // that call. at(0) also fails loudly if the shell was never asked.
    silent.pending.at(0)({});  // a late answer goes nowhere
}

}  // namespace
}  // namespace halvo
