// The protected launcher token and Spotify tokens when the keyring that
// seals them is locked or gone for a run: nothing stored may be lost by that
// run's saves, while a sign-out or a disconnect still forgets.
#include <gtest/gtest.h>

#include "state/config.hpp"
#include "state/paths.hpp"
#include "state/token_store.hpp"
#include "support/temp_home.hpp"

namespace halvo {
namespace {

// A keyring holding one fixed root key, which can be locked.
class FakeKeyring final : public KeyProvider {
public:
    // The lock state is fixed for the provider's life, so a test that needs the other state starts
    // another run.
    explicit FakeKeyring(bool locked) : locked_(locked) {}
    [[nodiscard]] KeySource source() const override { return KeySource::SecretService; }
    [[nodiscard]] Result<SecretBytes> rootKey(KeyCreation) const override {
        if (locked_) return fail("keyring is locked");
        // Each instance hands out the same 32 bytes, so what one run seals a later run can open.
        return SecretBytes(32, 0x5A);
    }

private:
    bool locked_;
};

// The user id and machine name are the same for each run. That leaves the lock as the only
// difference between two protectors, so a failed load can't come from the binding to user or
// machine.
std::unique_ptr<DataProtector> protector(bool locked) {
    std::vector<std::unique_ptr<KeyProvider>> providers;
    providers.push_back(std::make_unique<FakeKeyring>(locked));
    return std::make_unique<DataProtector>(std::move(providers), ProtectionContext{1000, "machine-a"});
}

// Reports success with no launcher token, which keeps these tests on the Spotify entry alone.
class NoTokens final : public TokenStore {
public:
    Result<void> Delete() override { return {}; }
    Result<std::string> Load() override { return std::string(); }
    Result<void> Save(std::string_view) override { return {}; }
};

// One run of the launcher with its keyring open or locked.
struct LauncherRun {
    // Members are initialised in the order they are declared, not the order written here. The
    // keyring must stay declared before spotify, and both stores before config, because each is
    // built from the ones above it. Loading in the constructor means a run starts with whatever
    // the previous one left on disk.
    explicit LauncherRun(bool locked) : keyring(protector(locked)), spotify(*keyring), config(tokens, spotify) { config.load(); }
    std::unique_ptr<DataProtector> keyring;
    NoTokens tokens;
    ProtectedSpotifyTokenStore spotify;
    ConfigStore config;
};

class SpotifyTokensTest : public ::testing::Test {
protected:
    // The first run is open, so the tokens really get sealed. It ends with this function, and the
    // tests then see only the file and its bytes kept in stored.
    void SetUp() override {
        LauncherRun first(false);
        first.config.update([](LauncherConfig& c) {
            setSpotifyTokens(c, "access-secret-1", "refresh-secret-1");
            c.SpotifyDisplayName = "dj";
        });
        stored = test::readFile(spotifyTokenPath());
        ASSERT_FALSE(stored.empty());
    }
    test::TempHome home;
    std::string stored;
};

TEST_F(SpotifyTokensTest, ALockedKeyringKeepsWhatIsStored) {
    {
        // This run reads the same home as the one in SetUp, but can't unseal the tokens.
        LauncherRun locked(true);
        LauncherConfig c = locked.config.snapshot();
        EXPECT_EQ(c.SpotifyAccessToken, "");  // unavailable for this run
        // The display name still loads, so a locked keyring costs the run its tokens and not the
        // rest of the record.
        EXPECT_EQ(c.SpotifyDisplayName, "dj");
        // Every kind of save this run makes.
        locked.config.setLastTab("settings");
        ASSERT_TRUE(locked.config.saveSettings(Json{{"music_volume", 10}}));
        locked.config.save();
        // Compared byte for byte, since the empty tokens held in memory must not replace the
        // sealed ones.
        EXPECT_EQ(test::readFile(spotifyTokenPath()), stored);
        EXPECT_NE(test::readFile(logPath()).find("secure spotify authorization load unavailable: "), std::string::npos);
    }
    LauncherRun next(false);
    EXPECT_EQ(next.config.snapshot().SpotifyAccessToken, "access-secret-1");
    EXPECT_EQ(next.config.snapshot().SpotifyRefreshToken, "refresh-secret-1");
}

TEST_F(SpotifyTokensTest, ADisconnectDuringSuchARunStillForgets) {
    {
        LauncherRun locked(true);
        // The tokens are already empty in memory here, so the removal can't depend on their value
        // changing. Going through setSpotifyTokens is what makes this a disconnect and not just
        // another save.
        locked.config.update([](LauncherConfig& c) { setSpotifyTokens(c, {}, {}); });
        EXPECT_FALSE(std::filesystem::exists(spotifyTokenPath()));
    }
    LauncherRun next(false);
    EXPECT_EQ(next.config.snapshot().SpotifyAccessToken, "");
}

// One run with the launcher token in the protected store.
struct SignedInRun {
    // As in LauncherRun, the declaration order matters: both protected stores take the keyring,
    // and config takes both stores.
    explicit SignedInRun(bool locked) : keyring(protector(locked)), tokens(*keyring), spotify(*keyring), config(tokens, spotify) {
        config.load();
    }
    std::unique_ptr<DataProtector> keyring;
    ProtectedTokenStore tokens;
    ProtectedSpotifyTokenStore spotify;
    ConfigStore config;
};

class LauncherTokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        SignedInRun first(false);
        // The 40 characters lie within the 32 to 4096 bytes that validatedLauncherToken accepts.
        first.config.update([](LauncherConfig& c) {
            c.RememberMe = true;
            c.Token = std::string(40, 't');
        });
        stored = test::readFile(launcherTokenPath());
        ASSERT_FALSE(stored.empty());
    }
    test::TempHome home;
    std::string stored;
};

TEST_F(LauncherTokenTest, ALockedKeyringKeepsTheStoredToken) {
    {
        SignedInRun locked(true);
        EXPECT_EQ(locked.config.token(), "");  // signed out for this run
        locked.config.setLastTab("settings");
        locked.config.save();
        EXPECT_EQ(test::readFile(launcherTokenPath()), stored);
        EXPECT_NE(test::readFile(logPath()).find("secure launcher authorization load unavailable: keyring is locked"),
                  std::string::npos);
    }
    SignedInRun next(false);
    EXPECT_EQ(next.config.token(), std::string(40, 't'));
}

TEST_F(LauncherTokenTest, ASignOutOrADamagedTokenStillRemovesIt) {
    {
        SignedInRun locked(true);
        // Emptying the token alone would look like the state after a failed load, whose saves keep
        // the file. Clearing TokenUnread as well marks the token as gone on purpose.
        locked.config.update([](LauncherConfig& c) {  // what signing out does
            c.Token.clear();
            c.TokenUnread = false;
        });
        EXPECT_FALSE(std::filesystem::exists(launcherTokenPath()));
    }
    SignedInRun again(false);
    again.config.update([](LauncherConfig& c) { c.Token = std::string(40, 'u'); });
    std::string damaged = test::readFile(launcherTokenPath());
    // Flipping one bit keeps the file present and the same length, so the load fails on its
    // content while the keyring is open. Unlike a locked keyring, that won't mend itself in a
    // later run, and the next save drops the file.
    damaged.back() ^= 1;  // read, and found not to authenticate
    test::writeFile(launcherTokenPath(), damaged);
    SignedInRun open(false);
    EXPECT_EQ(open.config.token(), "");
    open.config.save();
    EXPECT_FALSE(std::filesystem::exists(launcherTokenPath()));
}

TEST_F(SpotifyTokensTest, AnOpenKeyringFollowsTheRecord) {
    LauncherRun open(false);
    open.config.update([](LauncherConfig& c) { setSpotifyTokens(c, {}, {}); });
    EXPECT_FALSE(std::filesystem::exists(spotifyTokenPath()));
}

}  // namespace
}  // namespace halvo
