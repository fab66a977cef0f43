// The launch and supervision of the game client: the play guard, the
// argument list, Play's repairs and refusals, the tray launch's
// verification with its recovery steps, and a real child process watched
// to its end or killed.
#include "session/game_session.hpp"

#include <functional>
#include <string>
#include <vector>

#include "session_fixture.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;
using test::kSleepUntilKilled;
using test::writeFile;

class GameSessionTest : public test::SessionFixture {};

// What a default LauncherConfig turns into, in the order the session emits it. The tests compare
// whole vectors, so a new or moved property has to be placed here at the same position.
std::vector<std::string> defaultSettings() {
    return {"-Dhalvo.musicVolume=35",
            "-Dhalvo.sfxVolume=80",
            "-Dhalvo.uiFont=Inter",
            "-Dhalvo.fontSize=13",
            "-Dhalvo.fontShadow=0",
            "-Dhalvo.animations=true",
            "-Dhalvo.perfHotkey=F3",
            "-Dhalvo.devOverlay=false",
            "-Dhalvo.keyboardShortcuts=true",
            "-Dhalvo.viewportFPS=Fps 30",
            "-Dhalvo.modelTweening=false",
            "-Dhalvo.themeColor=#9B5CF6",
            "-Dhalvo.themeAccentColor=#D4A34A",
            "-Dhalvo.dynamicAccent=false"};
}

TEST_F(GameSessionTest, ThePlayGuardRefusesASecondLaunchAtOnce) {
    // Takes the claim by hand, as a Play in progress would hold it, so that both entry points can
    // be refused without a real launch running.
    ASSERT_TRUE(session().beginPlayRequest());
    for (auto launch : {&GameSession::PlayGame, &GameSession::launchGame}) {
        auto refused = (session().*launch)();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "game launch is already in progress");
    }
    EXPECT_TRUE(events("loader:progress").empty()) << "a refused Play prepares nothing";
    // The claim has to be given back first, or the launchGame below would be refused as well.
    session().finishPlayRequest();

    // This java runs until it is killed, so the game is sure to be still running when the second
    // round of refusals is checked.
    installJava(root() / "jre", kSleepUntilKilled);
    installClient();
    ASSERT_TRUE(session().launchGame());
    EXPECT_TRUE(session().IsGameRunning());
    for (auto launch : {&GameSession::PlayGame, &GameSession::launchGame}) {
        auto refused = (session().*launch)();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "game is already running");
    }
    // launchPreparedGame is called without a claim and still refuses, so the check for a running
    // game does not depend on beginPlayRequest.
    auto direct = session().launchPreparedGame();
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message, "game is already running");
}

TEST_F(GameSessionTest, ArgumentListFromTheConfigurationAndTheBridge) {
    const std::string jar = (root() / "Halvo.jar").string();
    // Heap limits come first and -jar with its path last, since java hands whatever follows the
    // jar to the program and would not read it as a property.
    std::vector<std::string> expected{"-Xms1024m", "-Xmx2048m"};
    for (const auto& s : defaultSettings()) expected.push_back(s);
    expected.insert(expected.end(), {"-jar", jar});
    EXPECT_EQ(session().jvmArguments(), expected);

    struct Case {
        const char* name;
        std::function<void(LauncherConfig&)> edit;
        std::vector<std::string> settings;
    };
    const Case cases[] = {
        {"every conditional property left out",
         [](LauncherConfig& c) {
             // Values just outside their range drop the property instead of being clamped: 101 and
             // -1 for the volumes, 9 for the font size, -1 for the shadow. Empty strings drop
             // theirs too.
             c.MusicVolume = 101;
             c.SfxVolume = -1;
             c.Font.clear();
             c.FontSize = 9;
             c.FontShadow = -1;
             // The Set flag, not the value, decides whether the property is passed, which keeps a
             // setting that was never chosen apart from one that is false. The next case shows it:
             // Animations is false, the flag keeps its default, and animations=false is passed.
             c.AnimationsSet = false;
             c.PerformanceHotkey.clear();
             c.KeyboardShortcutsSet = false;
             c.ViewportFPS.clear();
             c.ThemeColor.clear();
             c.ThemeAccentColor.clear();
         },
         {"-Dhalvo.devOverlay=false", "-Dhalvo.modelTweening=false", "-Dhalvo.dynamicAccent=false"}},
        {"range edges, blanks kept in one argument, booleans flipped",
         [](LauncherConfig& c) {
             // 0 and 100 are both inside the volume range, so a muted client gets an explicit 0
             // and is not left to its own default.
             c.MusicVolume = 0;
             c.SfxVolume = 100;
             c.Font = "Comic Sans MS";
             c.FontSize = 20;
             c.FontShadow = 7;
             c.Animations = false;
             c.PerformanceHotkey = "Ctrl+F3";
             c.DevOverlayDetails = true;
             c.KeyboardShortcuts = false;
             // The trailing blank is deliberate: the value must arrive untrimmed, and as one
             // argument despite its blanks.
             c.ViewportFPS = "Fps 60 ";
             c.ModelTweening = true;
             c.DynamicAccent = true;
         },
         {"-Dhalvo.musicVolume=0", "-Dhalvo.sfxVolume=100", "-Dhalvo.uiFont=Comic Sans MS", "-Dhalvo.fontSize=20",
          "-Dhalvo.fontShadow=7", "-Dhalvo.animations=false", "-Dhalvo.perfHotkey=Ctrl+F3", "-Dhalvo.devOverlay=true",
          "-Dhalvo.keyboardShortcuts=false", "-Dhalvo.viewportFPS=Fps 60 ", "-Dhalvo.modelTweening=true",
          "-Dhalvo.themeColor=#9B5CF6", "-Dhalvo.themeAccentColor=#D4A34A", "-Dhalvo.dynamicAccent=true"}},
        {"font size 10 is in range", [](LauncherConfig& c) { c.FontSize = 10; },
         [] {
             // Patches the fourth entry, fontSize, so this index has to follow any change to the
             // order in defaultSettings().
             auto s = defaultSettings();
             s[3] = "-Dhalvo.fontSize=10";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        // Back to defaults first, as the edits would otherwise pile up from case to case.
        config.update([](LauncherConfig& x) { x = LauncherConfig{}; });
        config.update(c.edit);
        EXPECT_EQ(session().launcherSettingsAsJVMArgs(), c.settings) << c.name;
    }

    config.update([](LauncherConfig& x) {
        x = LauncherConfig{};
        x.HeapMinMB = 512;
        x.HeapMaxMB = 4096;
    });
    struct Bridge {
        std::optional<std::pair<int, std::string>> endpoint;
        std::vector<std::string> ipc;
    };
    // A missing endpoint and port 0 both mean there is no bridge, even though the second comes
    // with a token; neither property is passed then. With a bridge, token and port go between the
    // heap limits and the settings.
    const Bridge bridges[] = {
        {std::nullopt, {}},
        {std::pair(0, "token"), {}},
        {std::pair(4711, "per launch token"), {"-Dhalvo.ipcToken=per launch token", "-Dhalvo.ipcPort=4711"}},
    };
    for (const auto& b : bridges) {
        endpoint = b.endpoint;
        std::vector<std::string> want{"-Xms512m", "-Xmx4096m"};
        want.insert(want.end(), b.ipc.begin(), b.ipc.end());
        for (const auto& s : defaultSettings()) want.push_back(s);
        want.insert(want.end(), {"-jar", jar});
        // -1 labels the case without an endpoint in a failure message.
        EXPECT_EQ(session().jvmArguments(), want) << (b.endpoint ? b.endpoint->first : -1);
    }
}

TEST_F(GameSessionTest, WatchedClientReportsItsEndAndNonZeroCodesFileACrashReport) {
    installClient();
    int bridgeStarts = 0;
    // Fails each time it is called, yet the three launches below go through; the count at the end
    // shows that each of them tried the bridge once.
    hooks.startIPCBridge = [&]() -> Result<void> {
        ++bridgeStarts;
        return fail("bridge down");  // ignored by the launch
    };
    endpoint = std::pair(5123, "tok");

    struct Case {
        int exitCode;
        int reported;  // the exit code the page sees
    };
    std::size_t crashReports = 0;
    for (const Case c : {Case{0, 0}, Case{3, 3}, Case{1, 1}}) {
        shell.clear();
        // Without this, arguments recorded by the previous client could pass for those of this
        // one. On the first round there is no file, and fs::remove then just returns false.
        fs::remove(argsFile());
        installJava(root() / "jre", c.exitCode);
        // Lower bound for the time in the crash report, which has to fall between this moment and
        // the check.
        const auto before = std::chrono::system_clock::now();
        auto launched = session().launchGame();
        ASSERT_TRUE(launched) << launched.error().message;
        const auto started = waitForEvent("game:started");
        ASSERT_TRUE(started);
        const auto stopped = waitForEvent("game:stopped");
        ASSERT_TRUE(stopped) << "exit " << c.exitCode;
        EXPECT_EQ(*stopped, (Json{{"exit_code", c.reported}, {"error", "ok"}}));
        EXPECT_FALSE(session().IsGameRunning());

        const int pid = (*started)["pid"].get<int>();
        EXPECT_NE(log().find(fmt::format("launched game: pid={}", pid)), std::string::npos);
        EXPECT_NE(log().find(fmt::format("game exited: code={} err=ok", c.reported)), std::string::npos);

        // The child writes its working directory first and then its arguments, so this also checks
        // that the client starts in the root folder.
        std::vector<std::string> received{root().string()};
        for (auto& a : session().jvmArguments()) received.push_back(a);
        EXPECT_EQ(receivedLines(), received);

        if (c.exitCode != 0) {
            // The count runs over the whole test: 0 after exit code 0, 1 after code 3, 2 after
            // code 1. The report is waited for, as it need not be there yet when game:stopped
            // arrives.
            auto reports = crashes.waitFor(++crashReports);
            ASSERT_EQ(reports.size(), crashReports);
            EXPECT_EQ(reports.back().first, c.reported);
            EXPECT_GE(reports.back().second, before);
            EXPECT_LE(reports.back().second, std::chrono::system_clock::now());
        }
        EXPECT_EQ(crashes.count(), crashReports) << "exit " << c.exitCode;
    }
    EXPECT_EQ(bridgeStarts, 3);
}

TEST_F(GameSessionTest, StopGameKillsTheClientAndTheWatcherReportsTheSignal) {
    ASSERT_TRUE(session().StopGame()) << "nothing to stop";
    installJava(root() / "jre", kSleepUntilKilled);
    installClient();
    ASSERT_TRUE(session().launchGame());
    // The event supplies the pid that the log line is compared with further down.
    const auto started = waitForEvent("game:started");
    ASSERT_TRUE(started);
    EXPECT_TRUE(session().IsGameRunning());

    ASSERT_TRUE(session().StopGame());
    // The end of a stopped game is announced by the same event as a normal exit, so it is awaited
    // here and not assumed once StopGame returns.
    const auto stopped = waitForEvent("game:stopped");
    ASSERT_TRUE(stopped);
    // SIGKILL: 128 + 9, not 0, so a crash report is filed.
    EXPECT_EQ(*stopped, (Json{{"exit_code", 137}, {"error", "ok"}}));
    EXPECT_FALSE(session().IsGameRunning());
    auto reports = crashes.waitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 137);
    EXPECT_NE(log().find(fmt::format("stopping game: pid={}", (*started)["pid"].get<int>())), std::string::npos);

    // Stopped means idle again: the next launch goes through.
    installJava(root() / "jre", 0);
    ASSERT_TRUE(session().launchGame());
    EXPECT_TRUE(waitForEvent("game:stopped"));
}

TEST_F(GameSessionTest, PlayReinstallsAPurgedRuntimeAndLaunchesWithTheServiceUnreachable) {
    // The payload holds a runtime and the root does not, which leaves the packaged copy as the
    // source for the repair.
    env.payloadRoot = home.path() / "payload";
    installJava(env.payloadRoot / "jre", 0);
    installClient("1.2.3.4");
    ASSERT_FALSE(fs::exists(root() / "jre"));

    auto played = session().PlayGame();
    ASSERT_TRUE(played) << played.error().message;
    // The game has to be over before the second Play, which would otherwise be refused as already
    // running.
    ASSERT_TRUE(waitForEvent("game:stopped"));
    EXPECT_TRUE(fs::exists(root() / "jre" / "bin" / "java"));
    EXPECT_FALSE(receivedLines().empty()) << "the reinstalled runtime ran";

    const auto jre = row("jre");
    // Only the first and the last row are pinned; there may be any number of progress steps
    // between them.
    ASSERT_GE(jre.size(), 2u);
    EXPECT_EQ(jre.front(), (Json{{"loader", "jre"},
                                 {"title", "Java runtime"},
                                 {"detail", "Fetching — was purged or missing"},
                                 {"pct", 0},
                                 {"done", false}}));
    EXPECT_EQ(jre.back(), (Json{{"loader", "jre"},
                                {"title", "Java runtime"},
                                {"detail", "Installed · Temurin 21"},
                                {"pct", 100},
                                {"done", true}}));

    const auto client = row("client");
    ASSERT_GE(client.size(), 2u);
    // The row opens with an update check and still ends as ready, so an unreachable service does
    // not stop a client that is already installed and verified.
    EXPECT_EQ(client.front()["detail"], "Checking for updates");
    EXPECT_EQ(client.back(), (Json{{"loader", "client"},
                                   {"title", "Halvo.jar"},
                                   {"detail", "Ready · v1.2.3.4"},
                                   {"pct", 100},
                                   {"done", true}}));
    const auto cache = row("cache");
    ASSERT_FALSE(cache.empty());
    EXPECT_EQ(cache.back(), (Json{{"loader", "cache"},
                                  {"title", "Game cache"},
                                  {"detail", "Client-managed · hydrates on launch"},
                                  {"pct", 100},
                                  {"done", true}}));

    // With the runtime in place a second Play leaves the runtime row alone.
    shell.clear();
    ASSERT_TRUE(session().PlayGame());
    ASSERT_TRUE(waitForEvent("game:stopped"));
    EXPECT_TRUE(row("jre").empty());
}

TEST_F(GameSessionTest, PlayFailuresEndTheirRowAndStartNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* loader;
        std::string prefix;  // of PlayGame's error; the row's error is the rest
        std::string logged;  // a line the launcher log must hold afterwards
    };
    // Each case breaks a later step than the one before. The first lacks runtime and client alike
    // and fails on the runtime, so that is dealt with first; the others install what has to
    // succeed ahead of their own failure.
    const Case cases[] = {
        {"no runtime and no way to fetch one", [] {}, "jre", "JRE fetch failed: ", ""},
        {"tampered client, service unreachable",
         [&] {
             installJava(root() / "jre");
             test::SignedClient c = signedClient("1.2.3.4");
             // Flipping one bit of the last byte is enough: the jar no longer matches its signed
             // metadata.
             c.jar.back() ^= 1;
             placeBundle(root(), c);
         },
         "client", "Halvo.jar verification failed: ",
         "PlayGame: Halvo client verification/update failed: no verified Halvo client is available: "},
        {"cache folder blocked by a file",
         [&] {
             installJava(root() / "jre");
             installClient();
             // A plain file named game sits where the cache folder belongs, so the folder cannot
             // be created.
             writeFile(root() / "game", "");
         },
         "cache", "game cache root failed: ", ""},
    };
    for (const auto& c : cases) {
        // Starts from an empty root, as a runtime or client left by the previous case would hide
        // the failure under test.
        fs::remove_all(root());
        shell.clear();
        c.arrange();
        auto played = session().PlayGame();
        ASSERT_FALSE(played) << c.name;
        const std::string& text = played.error().message;
        ASSERT_TRUE(text.starts_with(c.prefix)) << c.name << ": " << text;
        const auto rows = row(c.loader);
        ASSERT_FALSE(rows.empty()) << c.name;
        // PlayGame's error is the row's text behind a prefix: "game cache root failed: X" leaves
        // X, which has to appear in the row as both detail and err.
        const std::string inner = text.substr(c.prefix.size());
        EXPECT_EQ(rows.back()["detail"], inner) << c.name;
        EXPECT_EQ(rows.back()["err"], inner) << c.name;
        EXPECT_EQ(rows.back()["done"], true) << c.name;
        EXPECT_TRUE(events("game:started").empty()) << c.name;
        EXPECT_FALSE(session().IsGameRunning());
        // An empty logged is found in any text, so this checks something only for the case that
        // names a line.
        EXPECT_NE(log().find(c.logged), std::string::npos) << c.name;
        ASSERT_TRUE(session().beginPlayRequest()) << c.name << ": the claim was released";
        session().finishPlayRequest();
    }
}

TEST_F(GameSessionTest, TrayLaunchVerifiesTheClientAndRecoversOnlyFromTrustedCopies) {
    const std::string jar = (root() / "Halvo.jar").string();
    test::SignedClient good = signedClient("1.2.3.4");
    // A copy of the good bundle with one bit of the jar changed; the metadata stays as signed, so
    // the checksum is what gives it away.
    test::SignedClient tampered = good;
    tampered.jar.back() ^= 1;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;  // empty: the client starts
    };
    // launchGame repairs less than PlayGame: a missing runtime or jar is refused with a hint to
    // press Play. Only a jar that fails verification is replaced, from the recovery folder or the
    // packaged client.
    const Case cases[] = {
        {"no runtime", [] {},
         "Java runtime not found at " + (root() / "jre" / "bin" / "java").string() +
             " — Play first to repair the bundled runtime"},
        {"no jar", [&] { installJava(root() / "jre"); },
         "Halvo.jar not found at " + jar +
             " — Play first to trigger ensureClient (downloads from https://releases.test/Halvo.jar)"},
        {"tampered, nothing to recover from",
         [&] {
             installJava(root() / "jre");
             placeBundle(root(), tampered);
         },
         "Halvo.jar failed mandatory release verification: protected client SHA-256 differs from signed metadata"},
        {"tampered, recovery copy restored",
         [&] {
             installJava(root() / "jre");
             placeBundle(root(), tampered);
             placeBundle(root() / "client-recovery", good);
         },
         ""},
        {"tampered, packaged client seeded",
         [&] {
             installJava(root() / "jre");
             placeBundle(root(), tampered);
             env.payloadRoot = home.path() / "payload";
             placeBundle(env.payloadRoot / "client", good);
         },
         ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(root());
        // The payload lies outside the root, so remove_all does not reach it; unless the path is
        // cleared, a packaged client could rescue a case that expects none.
        env.payloadRoot.clear();
        shell.clear();
        c.arrange();
        auto launched = session().launchGame();
        if (!c.error.empty()) {
            ASSERT_FALSE(launched) << c.name;
            EXPECT_EQ(launched.error().message, c.error) << c.name;
            EXPECT_TRUE(events("game:started").empty()) << c.name;
            // The child writes this file when it runs, so its absence shows that no unverified
            // client was started.
            EXPECT_FALSE(fs::exists(argsFile())) << c.name;
            continue;
        }
        ASSERT_TRUE(launched) << c.name << ": " << launched.error().message;
        // The child must have ended before the next round wipes the root under it and launches
        // again.
        ASSERT_TRUE(waitForEvent("game:stopped")) << c.name;
        // The jar in the root itself has been replaced, so the next launch starts from the good
        // copy.
        EXPECT_EQ(test::readFile(root() / "Halvo.jar"), good.jar) << c.name;
    }
}

}  // namespace
}  // namespace halvo
