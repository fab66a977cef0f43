/*
 * Runs App against a temporary home folder, in-memory stores and a fake shell, and checks what the
 * page and the player get from it. The fixture builds these parts first, then App with hooks that
 * stand in for the game state, the user service and the icon clock, and calls startup() before
 * each test. Results are read back from the shell's recorded operations, the configuration file
 * and launcher.log. Two tests build an App of their own: one starts it on a deleted configuration
 * file, the other never starts it and shows which calls cope without a shell.
 */
#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "bridge/protocol.hpp"
#include "shell/webshell/fake_shell.hpp"
#include "state/config.hpp"
#include "state/paths.hpp"
#include "support/memory_token_store.hpp"
#include "support/temp_home.hpp"

namespace halvo {
namespace {

using namespace std::chrono_literals;

class AppTest : public ::testing::Test {
protected:
    void SetUp() override { app.startup(shell); }

    std::string log() const { return test::readFile(home.root() / "launcher.log"); }
    // A default thread id belongs to no thread and means that no stop has begun. The wait is
    // bounded at 400 × 5 ms = 2 s.
    bool eventuallyStopped() {
        for (int i = 0; i < 400 && iconClockStoppedOn.load() == std::thread::id(); ++i) std::this_thread::sleep_for(5ms);
        return iconClockStoppedOn.load() != std::thread::id();
    }
    std::vector<std::string> opNames() const {
        std::vector<std::string> out;
        for (const auto& op : shell.record()) out.push_back(op["op"].get<std::string>());
        return out;
    }

    // Comes first so that the temporary home is in place before the stores and App are built, and
    // is removed after they are gone.
    test::TempHome home;
    test::MemoryTokenStore tokens;
    test::MemorySpotifyStore spotify;
    ConfigStore config{tokens, spotify};
    PendingPlayToken playToken;
    HostSlot slot;
    FakeShell shell;
    bool gameRunning = false;
    // The service's answer to "who holds this token"; each call is counted.
    std::function<Result<User>(const std::string&)> fetchUser = [](const std::string&) -> Result<User> {
        return fail("no service in this test");
    };
    // Tokens passed to the user lookup, in order. An empty list proves that the service was not
    // asked.
    std::vector<std::string> userRequests;
    // A seasonal icon clock whose stop waits (like one refreshing the
    // desktop database) until the test releases it.
    std::atomic<std::thread::id> iconClockStoppedOn;
    std::mutex iconMu;
    std::condition_variable iconReleased;
    // Guarded by iconMu. It stays true once set, so later clock stops return without waiting.
    bool releaseIconClock = false;
    // Has to stay the last public member. It is built from the ones above, and being destroyed
    // before them it can still use the shell, the stores and the icon clock's mutex while it shuts
    // down.
    App app{config, playToken, slot, hooks()};

private:
    AppHooks hooks() {
        AppHooks h;
        h.gameRunning = [this] { return gameRunning; };
        // The returned function is the clock's cancel; no real clock runs behind it.
        h.startAppIconClock = [this](Host&) -> std::function<void()> {
            return [this] {
                // Stored before the wait, so the test can see which thread is stopping the clock
                // while that thread is still blocked.
                iconClockStoppedOn = std::this_thread::get_id();
                std::unique_lock lock(iconMu);
                // The predicate covers a release that came before the wait began. The 2 s limit
                // lets tests that never release the clock finish anyway.
                iconReleased.wait_for(lock, 2s, [this] { return releaseIconClock; });
            };
        };
        h.fetchCurrentUser = [this](const std::string& token) {
            userRequests.push_back(token);
            return fetchUser(token);
        };
        return h;
    }
};

TEST_F(AppTest, StartupLoadsConfigurationAndStartsTheHandoffListener) {
    // SetUp has already called startup(), so the file is there without any setting having been
    // saved.
    std::string file = test::readFile(configPath());
    EXPECT_NE(file.find("\"install_uuid\""), std::string::npos) << "a new install UUID is saved at once";
    EXPECT_TRUE(std::filesystem::exists(handoffPortFile()));
    EXPECT_EQ(app.Version(), "3.10");
}

TEST_F(AppTest, ReplacingTheIconClockNeverWaitsOnTheUIThread) {
    app.pageReady();
    // If the old clock were stopped on the calling thread, this call would block for up to 2 s and
    // the id compared below would be the test's own.
    app.pageReady();  // the page loaded again: a new clock, the old one stopped
    EXPECT_TRUE(eventuallyStopped());
    EXPECT_NE(iconClockStoppedOn.load(), std::this_thread::get_id());
    {
        // The flag changes under the lock so that the waiting thread cannot miss it between
        // testing the predicate and going to sleep.
        std::lock_guard lock(iconMu);
        releaseIconClock = true;
    }
    iconReleased.notify_all();
    // Called after the release, so stopping the second clock does not have to sit out the 2 s
    // limit.
    app.shutdown();
}

TEST_F(AppTest, ClosingTheWindowTakesTheHandoffPortFileAlong) {
    // The process ends right after shutdown without tearing App down: a
    // port file left behind would send the next launcher's deep link to
    // whatever holds that port later.
    ASSERT_TRUE(std::filesystem::exists(handoffPortFile()));
    app.shutdown();
    EXPECT_FALSE(std::filesystem::exists(handoffPortFile()));
}

TEST_F(AppTest, RequestCloseHidesForTrayOrARunningGame) {
    struct Case {
        const char* closeAction;
        bool game;
        const char* answer;
    };
    // A running game hides the window whatever the setting: "exit" gives "quit" without a game and
    // "hidden" with one. The setting is matched exactly, so "Tray" quits, as does an empty value.
    const Case cases[] = {
        {"tray", false, "hidden"}, {"exit", false, "quit"}, {"", false, "quit"},
        {"Tray", false, "quit"},   {"exit", true, "hidden"}, {"", true, "hidden"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(config.saveSettings(Json{{"close_action", c.closeAction}}));
        gameRunning = c.game;
        // Drops the operations of the case before, so the comparison below sees this call alone.
        shell.clearRecord();
        EXPECT_EQ(app.RequestClose(), c.answer) << c.closeAction << " game=" << c.game;
        // "hidden" means the shell was already told to hide. "quit" sends the shell nothing:
        // RequestClose only reports the decision and leaves acting on it to the caller.
        EXPECT_EQ(opNames(), std::string(c.answer) == "hidden" ? std::vector<std::string>{"hide"}
                                                                : std::vector<std::string>{});
    }
}

TEST_F(AppTest, LastTabIsWrittenOnlyWhenItChanges) {
    app.SetLastTab("news");
    EXPECT_EQ(app.LastTab(), "news");
    auto stamp = std::filesystem::last_write_time(configPath());
    // Set back an hour so that even a write within the same clock tick would change the stamp.
    std::filesystem::last_write_time(configPath(), stamp - 1h);
    app.SetLastTab("news");
    // An empty name is ignored: it neither clears the stored tab nor touches the file.
    app.SetLastTab("");
    EXPECT_EQ(std::filesystem::last_write_time(configPath()), stamp - 1h) << "the file was written again";
    EXPECT_EQ(app.LastTab(), "news");
}

TEST_F(AppTest, FrontendErrorsBecomeOneBoundedLine) {
    app.LogFrontendError("first line\r\nsecond\nthird  ");
    app.LogFrontendError(" \r\n\t ");
    app.LogFrontendError(std::string(3000, 'x'));
    std::string text = log();
    // Carriage return and line feed each become one space, so "\r\n" leaves two spaces and "\n"
    // one. Blanks at the end are trimmed, and the message stays on a single log line.
    EXPECT_NE(text.find(" frontend bootstrap failed: first line  second third\n"), std::string::npos);
    // Input made of white space alone is empty after trimming and gets this fixed text instead.
    EXPECT_NE(text.find(" frontend bootstrap failed: unknown startup error\n"), std::string::npos);
    // 3000 characters are cut to 2048. The line break right after them in the expected text proves
    // that nothing longer was written.
    EXPECT_NE(text.find(" frontend bootstrap failed: " + std::string(2048, 'x') + "\n"), std::string::npos);
}

TEST_F(AppTest, PrivacyNoticeShowsOncePerConfigurationFile) {
    app.ShowPrivacyNoticeIfNeeded();
    app.ShowPrivacyNoticeIfNeeded();
    auto record = shell.record();
    // Two calls, one dialog. Fatal because the lines below index the record.
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0]["title"], "About device fingerprinting");
    EXPECT_EQ(record[0]["buttons"], Json::array({"Got it"}));
    EXPECT_NE(record[0]["message"].get<std::string>().find("Full detail: https://"), std::string::npos);
    // The flag is on disk, so the notice stays away after a restart as well.
    EXPECT_NE(test::readFile(configPath()).find("\"privacy_notice_seen\": true"), std::string::npos);

    // A new configuration file (deleted by the player) shows it again.
    std::filesystem::remove(configPath());
    // Separate stores, slot and shell keep the second App from sharing any object with the first.
    // Both use the same home folder, so the missing file is what brings the notice back.
    test::MemoryTokenStore tokens2;
    test::MemorySpotifyStore spotify2;
    ConfigStore fresh(tokens2, spotify2);
    FakeShell shell2;
    HostSlot slot2;
    PendingPlayToken pending2;
    App again(fresh, pending2, slot2);
    again.startup(shell2);
    again.ShowPrivacyNoticeIfNeeded();
    EXPECT_EQ(shell2.record().size(), 1u);
}

TEST_F(AppTest, SaveLogTailWritesTheChosenFileOrNothingWhenCancelled) {
    // No answer is scripted for the save dialog, which acts as a cancel. That is a success with an
    // empty path, so the page can tell it from a failed write.
    auto cancelled = app.SaveLogTail("text");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, "");
    auto dialog = shell.record()[0];
    EXPECT_EQ(dialog["title"], "Export client logs");
    EXPECT_TRUE(std::regex_match(dialog["default_filename"].get<std::string>(),
                                 std::regex(R"(halvo-client-logs-\d{8}-\d{6}\.txt)")));
    // The raw string needs its own delimiter j, because the text contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(dialog["filters"], Json::parse(R"j([{"name":"Text files (*.txt)","pattern":"*.txt"}])j"));

    auto target = home.path() / "export.txt";
    shell.setAnswers(Json{{"saveFile", {target.string()}}});
    auto saved = app.SaveLogTail("line one\nline two\n");
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, target.string());
    EXPECT_EQ(test::readFile(target), "line one\nline two\n");

    // The parent folder does not exist. It is not created; the failed write comes back as an
    // error.
    shell.setAnswers(Json{{"saveFile", {(home.path() / "missing-dir" / "x.txt").string()}}});
    EXPECT_FALSE(app.SaveLogTail("x"));
}

TEST_F(AppTest, OpenExternalOpensOnlyWebAddresses) {
    // An empty address succeeds without opening anything, as the record count at the end shows.
    EXPECT_TRUE(app.OpenExternal(""));
    EXPECT_TRUE(app.OpenExternal("https://halvo.example/news"));
    // The scheme is compared without regard to case.
    EXPECT_TRUE(app.OpenExternal("HTTP://halvo.example"));
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "https:///no-host", "mailto:a@b.c",
                            "/relative", "halvo://play?t=1", "https:opaque"}) {
        auto opened = app.OpenExternal(url);
        ASSERT_FALSE(opened) << url;
        EXPECT_EQ(opened.error().message, "refusing non-web URL");
    }
    auto record = shell.record();
    // Two entries, from the two full web addresses. Neither the empty address nor any refused one
    // reached the shell.
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0]["url"], "https://halvo.example/news");
}

TEST_F(AppTest, ConsumeDeepLinkTriesATokenOnce) {
    EXPECT_EQ(app.ConsumeDeepLink().ErrorMessage, "no pending deep link");
    playToken.set("a-play-token");
    // The sign-in fails in this test, but the token is used up all the same. That is why the third
    // call finds nothing pending and a bad link is not tried again and again.
    LoginResult first = app.ConsumeDeepLink();
    EXPECT_FALSE(first.Success);
    EXPECT_NE(first.ErrorMessage, "no pending deep link");
    EXPECT_EQ(app.ConsumeDeepLink().ErrorMessage, "no pending deep link");
}

TEST_F(AppTest, AuthRequiredOncePerDistinctTokenEvenInParallel) {
    // Subscribed before the threads start, so none of their events can be missed.
    auto events = shell.subscribe();
    std::string tokenA(40, 'a'), tokenB(40, 'b');
    std::vector<std::thread> threads;
    // Ten threads report the same token at once. Comparing and remembering it has to be one step
    // inside App, or several of them would emit.
    for (int i = 0; i < 10; ++i) threads.emplace_back([&] { app.emitLauncherAuthenticationRequired(tokenA); });
    for (auto& t : threads) t.join();
    app.emitLauncherAuthenticationRequired(tokenB);
    app.emitLauncherAuthenticationRequired(tokenB);
    app.emitLauncherAuthenticationRequired(tokenA);

    std::vector<std::string> seen;
    while (auto event = events->next(50ms)) seen.push_back(*event);
    // Three events: one for the ten parallel calls with A, one for B, none for B repeated, and one
    // for A again. A token is compared with the latest one, not with all earlier ones. The payload
    // is null, so the token itself is not sent along.
    EXPECT_EQ(seen, (std::vector<std::string>(3, R"({"name":"auth:required","payload":null})")));
}

TEST_F(AppTest, SettingsTravelThroughTheBridgeTable) {
    MethodTable table;
    app.registerMethods(table);
    registerShellMethods(table, slot);
    const std::string key(64, 'k');
    // The same key is passed as the expected and the presented one, so the requests get past the
    // key check and reach the table.
    auto call = [&](const std::string& body) { return Json::parse(handleBridgeRequest(table, key, key, body).body); };

    Json saved = call(R"({"method":"SaveSettings","args":[{"music_volume":-5,"font_size":25.9}]})");
    // Values out of range are pulled to the nearest limit and not refused: -5 becomes 0, and 25.9
    // becomes 20.
    EXPECT_EQ(saved["result"]["music_volume"], 0);
    EXPECT_EQ(saved["result"]["font_size"], 20);
    EXPECT_EQ(call(R"({"method":"LoadConfig","args":[]})")["result"], saved["result"]);
    // Arguments are counted from 1 in the message, and the check comes before the settings are
    // touched.
    EXPECT_EQ(call(R"({"method":"SaveSettings","args":["x"]})")["error"], "SaveSettings: argument 1 must be an object");
    EXPECT_EQ(call(R"({"method":"SaveSettings","args":[{"appearance":{"mode":"auto"}}]})")["error"],
              "invalid launcher appearance settings");

    call(R"({"method":"window:minimise","args":[]})");
    call(R"({"method":"window:quit","args":[]})");
    // Saving and loading settings leave no trace in the shell's record; the two window calls
    // arrive in order.
    EXPECT_EQ(opNames(), (std::vector<std::string>{"minimise", "quit"}));
}

TEST_F(AppTest, DeveloperToolsNeedAFreshExactPermission) {
    // Signed out: refused without asking the service.
    auto signedOut = app.OpenDeveloperTools();
    ASSERT_FALSE(signedOut);
    EXPECT_EQ(signedOut.error().message, "developer tools require an authenticated account");
    EXPECT_TRUE(userRequests.empty());

    const std::string token(40, 't');
    config.setToken(token);
    struct Case {
        std::vector<std::string> permissions;
        const char* serviceError;  // nullptr: the service answers with the user
        const char* error;         // nullptr: the tools open
    };
    // The first case fails at the service, and its error gets a prefix. The second holds near
    // misses that a prefix or case-blind comparison would let through: a longer name, a shorter
    // one and one in capitals. The third has the exact name next to an unrelated one.
    const Case cases[] = {
        {{}, "launcher session expired", "verify developer-tools access: launcher session expired"},
        {{"game.devtools.extra", "game.devtool", "GAME.DEVTOOLS", "game.cachemanager"},
         nullptr,
         "developer tools require the game.devtools permission"},
        {{"game.cachemanager", "game.devtools"}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // Captures an element of cases, which lives until the test ends, so the lambda is still
        // valid after the loop.
        fetchUser = [&c](const std::string&) -> Result<User> {
            if (c.serviceError) return fail(c.serviceError);
            User user;
            user.Permissions = c.permissions;
            return user;
        };
        shell.clearRecord();
        userRequests.clear();
        auto opened = app.OpenDeveloperTools();
        // Exactly one lookup per call, made with the stored token. A remembered answer would leave
        // this list empty from the second case on.
        EXPECT_EQ(userRequests, std::vector<std::string>{token}) << "asked again on every call";
        if (c.error) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().message, c.error);
            EXPECT_TRUE(opNames().empty());
        } else {
            EXPECT_TRUE(opened) << opened.error().message;
            EXPECT_EQ(opNames(), std::vector<std::string>{"devtools"});
        }
    }

    // The window's own refusal reaches the page unchanged.
    shell.setAnswers({{"devtools", {"no compatible native window"}}});
    auto refused = app.OpenDeveloperTools();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "no compatible native window");
}

TEST_F(AppTest, ToastsShowTheSeasonsPngAndLogTheirFailures) {
    // The first toast succeeds and the second fails. ShowToast and showToast draw on the same list
    // of answers.
    shell.setAnswers({{"toast", {"", "no notification service"}}});
    app.ShowToast("Maintenance", "Back at 18:00");
    app.showToast("Can't launch Halvo", "game is already running");
    auto record = shell.record();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0]["title"], "Maintenance");
    EXPECT_EQ(record[0]["body"], "Back at 18:00");
    std::string image = record[0]["image"];
    // Checks the folder and the extension but not the season, since the file name depends on the
    // day the test runs.
    EXPECT_TRUE(image.starts_with((home.root() / "icons").string() + "/")) << image;
    EXPECT_TRUE(image.ends_with(".png")) << image;
    // The calls hand no error back to the test, so the log is where the failure shows.
    EXPECT_NE(log().find(" toast: no notification service\n"), std::string::npos) << log();
}

TEST(AppWithoutContext, DialogsFailAndWindowCallsDoNothing) {
    test::TempHome home;
    test::MemoryTokenStore tokens;
    test::MemorySpotifyStore spotify;
    ConfigStore config(tokens, spotify);
    PendingPlayToken pending;
    HostSlot slot;
    // Built without hooks and without startup(), so the slot holds no shell. The calls below have
    // to get by without one.
    App app(config, pending, slot);
    EXPECT_EQ(app.SaveLogTail("x").error().message, "no context");
    // With no window to hide, the answer falls back to "quit".
    EXPECT_EQ(app.RequestClose(), "quit");
    app.ShowWindow();
    app.ShowPrivacyNoticeIfNeeded();
    app.emitLauncherAuthenticationRequired("token");
    // The privacy notice could not be shown, so it must not be marked as seen either; doing that
    // would have created this file.
    EXPECT_FALSE(std::filesystem::exists(configPath())) << "nothing is saved without a context";
}

}  // namespace
}  // namespace halvo
