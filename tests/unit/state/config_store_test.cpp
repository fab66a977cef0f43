/*
 * Runs ConfigStore against a temporary home folder and in-memory token stores, then checks what
 * ends up in the configuration file, the launcher log, the token stores and the settings view. A
 * test seeds the file or the fakes, calls start() to construct and load a store, changes something
 * and reads the results back. The folder and the fakes outlive each store, so a second start() in
 * the same test acts as a restart of the launcher. Faults are injected through the fakes' error
 * fields or by damaging the install folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>
#include <vector>

#include "fake_stores.hpp"
#include "state/config.hpp"
#include "state/paths.hpp"
#include "support/temp_home.hpp"

namespace halvo {
namespace {

const std::string kToken = "tok_" + std::string(40, 'x');

// GoogleTest builds a new fixture for every test, so files and tokens do not carry over between
// tests. Stores from start() are locals of the test body and are destroyed before the fakes they
// work with.
class ConfigStoreTest : public ::testing::Test {
protected:
    test::TempHome home;
    test::FakeTokenStore tokens;
    test::FakeSpotifyStore spotify;

    // The file has to be written before load() reads it. With no argument the disk is left as it
    // is, which gives a first start in a new home and a restart after an earlier store has
    // written.
    std::unique_ptr<ConfigStore> start(const std::string* file = nullptr) {
        if (file) test::writeFile(configPath(), *file);
        auto store = std::make_unique<ConfigStore>(tokens, spotify);
        store->load();
        return store;
    }
    static std::string configFile() { return test::readFile(configPath()); }
    static std::string launcherLog() { return test::readFile(logPath()); }
};

TEST_F(ConfigStoreTest, FirstStartWritesTheDefaultsWithANewInstallUUID) {
    tokens.stored = kToken;  // a token file that outlived its configuration
    auto store = start();
    EXPECT_EQ(store->token(), kToken);
    std::string uuid = store->ensureInstallUUID();
    // The pattern demands a random (version 4) UUID: the third group starts with 4 and the fourth
    // with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << uuid;
    // Later calls must return the same id, since it identifies the installation.
    EXPECT_EQ(store->ensureInstallUUID(), uuid);
    EXPECT_EQ(configFile(), R"({
  "username": "",
  "remember_me": true,
  "install_uuid": ")" + uuid + R"(",
  "theme_color": "#9B5CF6",
  "theme_accent_color": "#D4A34A",
  "font": "Inter",
  "font_size": 13,
  "animations": true,
  "animations_set": true,
  "music_volume": 35,
  "sfx_volume": 80,
  "performance_hotkey": "F3",
  "keyboard_shortcuts": true,
  "keyboard_shortcuts_set": true,
  "viewport_fps": "Fps 30"
})");
    EXPECT_TRUE(store->settings()["install_uuid_configured"].get<bool>());
    // The page learns only that an id exists, not the id itself.
    EXPECT_EQ(store->settings().count("install_uuid"), 0u);
}

TEST_F(ConfigStoreTest, WithoutRememberMeTheNameStaysInMemoryAndTheTokenIsDeleted) {
    tokens.stored = kToken;
    const std::string file = R"({"username": "bob", "remember_me": false, "token": ")" + kToken + R"("})";
    auto store = start(&file);
    // Loading alone deletes the stored token when remember_me is false; no save is needed.
    EXPECT_EQ(tokens.deletes, 1);
    EXPECT_FALSE(tokens.stored);
    EXPECT_EQ(store->token(), "");  // a plain token is not taken over either

    store->save();
    // The file gets an empty name, while the settings view below still shows the one held in
    // memory.
    EXPECT_EQ(Json::parse(configFile())["username"], "");
    EXPECT_EQ(store->settings()["username"], "bob");
}

TEST_F(ConfigStoreTest, PlainLegacyTokenMovesIntoTheStore) {
    const std::string file = R"({"username": "ada", "token": ")" + kToken + R"("})";
    auto store = start(&file);
    EXPECT_EQ(tokens.stored, kToken);
    EXPECT_EQ(store->token(), kToken);
    // No save() was called, so loading itself must have rewritten the file without the token.
    EXPECT_EQ(configFile().find(kToken), std::string::npos);
    EXPECT_EQ(Json::parse(configFile())["username"], "ada");
}

TEST_F(ConfigStoreTest, FailedMigrationIsLoggedWithoutTheTokenAndTheFileIsStillRewritten) {
    tokens.saveError = "keyring locked";
    const std::string file = R"({"token": ")" + kToken + R"("})";
    auto store = start(&file);
    EXPECT_EQ(store->token(), kToken);  // usable for this run
    // The launcher token leaves the file even though the store refused it, so it lasts for this
    // run only. Spotify tokens are treated differently: they stay in the file until their store
    // accepts them.
    EXPECT_EQ(configFile().find(kToken), std::string::npos);
    std::string log = launcherLog();
    EXPECT_NE(log.find("secure launcher authorization migration unavailable: keyring locked"), std::string::npos);
    EXPECT_EQ(log.find(kToken), std::string::npos);
}

TEST_F(ConfigStoreTest, PlainSpotifyTokensMoveIntoTheirStore) {
    const std::string file =
        R"({"spotify_access_token": "acc-secret", "spotify_refresh_token": "ref-secret", "spotify_display_name": "dj"})";
    auto store = start(&file);
    ASSERT_TRUE(spotify.stored);
    EXPECT_EQ(spotify.stored->AccessToken, "acc-secret");
    EXPECT_EQ(spotify.stored->RefreshToken, "ref-secret");
    // Both token values contain "secret", so one search covers the two.
    EXPECT_EQ(configFile().find("secret"), std::string::npos);
    EXPECT_EQ(Json::parse(configFile())["spotify_display_name"], "dj");
    EXPECT_EQ(store->snapshot().SpotifyRefreshToken, "ref-secret");

    // Next run: the tokens come from the protected store.
    auto again = start();
    // The rewritten file no longer holds the tokens, so this value can only have come from the
    // fake store.
    EXPECT_EQ(again->snapshot().SpotifyAccessToken, "acc-secret");
}

TEST_F(ConfigStoreTest, PlainSpotifyTokensStayUntilTheStoreTakesThem) {
    spotify.saveError = "no keyring";
    const std::string file = R"({"spotify_access_token": "acc", "spotify_refresh_token": "ref"})";
    auto store = start(&file);
    // The text is compared byte for byte, which shows that loading did not rewrite the file at
    // all; a rewrite would have dropped the only durable copy of the tokens.
    EXPECT_EQ(configFile(), file);
    EXPECT_NE(launcherLog().find("secure spotify authorization migration unavailable: no keyring"), std::string::npos);
    EXPECT_EQ(store->snapshot().SpotifyAccessToken, "acc");
}

TEST_F(ConfigStoreTest, SettingsSurviveARestart) {
    auto store = start();
    auto saved = store->saveSettings(Json::parse(R"({"music_volume": 0, "keyboard_shortcuts": false, "heap_min_mb": 100})"));
    ASSERT_TRUE(saved) << saved.error().message;
    // The returned view already holds the clamped value, 256 for a request of 100, so the page can
    // show what was really stored.
    EXPECT_EQ((*saved)["heap_min_mb"], 256);

    auto restarted = start();
    Json settings = restarted->settings();
    EXPECT_EQ(settings["music_volume"], 0);
    EXPECT_EQ(settings["keyboard_shortcuts"], false);
    EXPECT_EQ(settings["heap_min_mb"], 256);
    EXPECT_EQ(settings, *saved);
}

TEST_F(ConfigStoreTest, InvalidAppearanceChangesNothingAndNullRemovesIt) {
    auto store = start();
    Json appearance = appearanceToPlainJson(LauncherAppearance::pageDefault());
    ASSERT_TRUE(store->saveSettings({{"appearance", appearance}}));
    const std::string fileBefore = configFile();
    const Json settingsBefore = store->settings();

    Json invalid = appearance;
    invalid["mode"] = "auto";
    // The valid volume travels with the invalid appearance to show that an update is refused as a
    // whole: neither the file nor the memory may take the 10.
    auto refused = store->saveSettings({{"appearance", invalid}, {"music_volume", 10}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid launcher appearance settings");
    EXPECT_EQ(configFile(), fileBefore);
    EXPECT_EQ(store->settings(), settingsBefore);

    // An explicit null removes the appearance.
    auto removed = store->saveSettings(Json::parse(R"({"appearance": null})"));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->count("appearance"), 0u);
    EXPECT_EQ(Json::parse(configFile()).count("appearance"), 0u);
}

TEST_F(ConfigStoreTest, WriteFailureIsReturnedAndMemoryIsUnchanged) {
    auto store = start();
    const Json before = store->settings();
    // The prefix names the step that must fail, so a fault that strikes at another step does not
    // pass by accident.
    struct Fault {
        const char* what;
        std::function<void()> inject;
        std::string prefix;
    };
    // A folder with something in it cannot be replaced by renaming a file over it, so the first
    // fault lets the write get as far as its last step. The second stops it earlier, when the
    // install folder is to be created.
    std::vector<Fault> faults = {
        {"config.json is a folder", [] { fs::create_directories(configPath() / "x"); },
         "write launcher configuration: rename "},
        {"install root is a file", [] { test::writeFile(installRoot(), "not a folder"); },
         "create launcher configuration directory: mkdir "},
    };
    // chmod stops writes only for ordinary users; root goes through it.
    if (geteuid() != 0)
        faults.push_back({"read-only folder", [] {
                              fs::create_directories(installRoot());
                              chmod(installRoot().c_str(), 0555);
                          },
                          "write launcher configuration: createtemp "});
    for (const auto& fault : faults) {
        // Each fault leaves something different at this path, a folder or a plain file, so it is
        // cleared before the next one.
        fs::remove_all(installRoot());
        fault.inject();
        auto result = store->saveSettings({{"music_volume", 5}});
        ASSERT_FALSE(result) << fault.what;
        EXPECT_TRUE(result.error().message.starts_with(fault.prefix)) << result.error().message;
        // Memory must still match the state before the failed save, or the launcher would show a
        // volume that a restart loses.
        EXPECT_EQ(store->settings(), before) << fault.what;
        // Gives the owner write access again after the read-only case; an ordinary user could not
        // delete files inside the folder without it.
        chmod(installRoot().c_str(), 0755);
    }
}

TEST_F(ConfigStoreTest, RememberMeChangeSavesOrDeletesTheTokenAtOnce) {
    auto store = start();
    store->setToken(kToken);
    ASSERT_TRUE(store->saveSettings({{"remember_me", false}}));
    EXPECT_FALSE(tokens.stored);
    ASSERT_TRUE(store->saveSettings({{"remember_me", true}}));
    // Turning remember_me off removed only the stored copy. The token stayed in memory, so turning
    // it on again can save it without a new login.
    EXPECT_EQ(tokens.stored, kToken);
}

TEST_F(ConfigStoreTest, TokenSaveFailureIsLoggedWithoutTheToken) {
    auto store = start();
    // Set before setToken(), so the failure is met whichever of the next two calls saves the
    // token.
    tokens.saveError = "credential store returned an invalid authorization";
    store->setToken(kToken);
    store->save();
    std::string log = launcherLog();
    EXPECT_NE(log.find("secure launcher authorization save unavailable: credential store returned an invalid "
                       "authorization"),
              std::string::npos);
    EXPECT_EQ(log.find(kToken), std::string::npos);
    EXPECT_TRUE(fs::exists(configPath()));  // the file is still written
}

TEST_F(ConfigStoreTest, LastTabWritesOnlyRealChanges) {
    auto store = start();
    store->setLastTab("news");
    ASSERT_TRUE(fs::exists(configPath()));
    // With the file gone, any write shows up as the file coming back.
    fs::remove(configPath());
    // An empty tab is ignored and does not clear the stored one; if it did, "news" on the next
    // line would count as a change and be written.
    store->setLastTab("");
    store->setLastTab("news");
    EXPECT_FALSE(fs::exists(configPath()));
    store->setLastTab("account");
    EXPECT_EQ(Json::parse(configFile())["last_tab"], "account");
    EXPECT_EQ(start()->lastTab(), "account");
}

TEST_F(ConfigStoreTest, PrivacyNoticeIsMarkedOncePerFile) {
    auto store = start();
    EXPECT_TRUE(store->markPrivacyNoticeSeen());
    EXPECT_FALSE(store->markPrivacyNoticeSeen());
    // A new store reads the mark from the file, so a restart does not show the notice again; once
    // the file is removed, the notice is due again.
    EXPECT_FALSE(start()->markPrivacyNoticeSeen());
    fs::remove(configPath());
    EXPECT_TRUE(start()->markPrivacyNoticeSeen());
}

// Saves from several threads never interleave: afterwards the file holds
// exactly the in-memory record.
TEST_F(ConfigStoreTest, ConcurrentChangesLeaveTheFileEqualToMemory) {
    auto store = start();
    std::vector<std::thread> workers;
    // Each thread writes values of its own. The volumes reach at most 3 * 20 + 14 = 74, so none is
    // clamped, and the three calls cover three different ways of changing the record.
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                (void)store->saveSettings({{"music_volume", t * 20 + i}});
                store->setLastTab("tab" + std::to_string(t) + "-" + std::to_string(i));
                store->update([&](LauncherConfig& c) { c.DeviceHash = "h" + std::to_string(t * 100 + i); });
            }
        });
    }
    // All writers must be finished before the file and the memory are compared.
    for (auto& worker : workers) worker.join();
    // Whole records can be compared because no tokens were set; the file would not contain them.
    EXPECT_EQ(decodeLauncherConfig(configFile()), store->snapshot());
}

}  // namespace
}  // namespace halvo
