#include "state/token_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_stores.hpp"
#include "state/config.hpp"
#include "state/paths.hpp"
#include "support/temp_home.hpp"

namespace halvo {
namespace {

const std::string kToken = "launcher_" + std::string(48, 'k');

// A protector as one user on one machine sees it; `keyFile` is that user's
// key. Two of them with different users, machines or keys stand for a token
// file carried elsewhere.
std::unique_ptr<DataProtector> protectorFor(const fs::path& keyFile, std::uint32_t uid, std::string machine) {
    std::vector<std::unique_ptr<KeyProvider>> providers;
    providers.push_back(std::make_unique<KeyFileProvider>(keyFile));
    return std::make_unique<DataProtector>(std::move(providers), ProtectionContext{uid, std::move(machine)});
}

class TokenStoreTest : public ::testing::Test {
protected:
    test::TempHome home;
    fs::path keyFile = home.path() / ".local" / "share" / "halvo" / "launcher-key";
    std::unique_ptr<DataProtector> protector = protectorFor(keyFile, 1000, "machine-a");
    ProtectedTokenStore store{*protector};
};

TEST(ValidatedLauncherToken, ChecksSpaceThenLengthThenControlCharacters) {
    const std::string malformed = "credential store returned malformed authorization";
    const std::string invalid = "credential store returned an invalid authorization";
    struct Case {
        std::string token;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {std::string(31, 'a'), invalid},
        {std::string(32, 'a'), ""},
        {std::string(4096, 'a'), ""},
        {std::string(4097, 'a'), invalid},
        {std::string(40, 'a') + "\n", malformed},
        {"\n", malformed},  // white space is checked before the length
        {" " + std::string(40, 'a'), malformed},
        {"\xC2\xA0" + std::string(40, 'a'), malformed},  // a no-break space is white space too
        {std::string(20, 'a') + '\0' + std::string(20, 'a'), malformed},
        {std::string(20, 'a') + '\r' + std::string(20, 'a'), malformed},
        {std::string(20, 'a') + "\xC3\xA9" + std::string(20, 'a'), ""},
    };
    for (const auto& c : cases) {
        auto result = validatedLauncherToken(c.token);
        if (c.error.empty()) {
            ASSERT_TRUE(result) << c.token.size() << " bytes: " << result.error().message;
            EXPECT_EQ(*result, c.token);
        } else {
            ASSERT_FALSE(result) << c.token.size() << " bytes";
            EXPECT_EQ(result.error().message, c.error) << c.token.size() << " bytes";
        }
    }
}

TEST_F(TokenStoreTest, SavesPrivatelyAndLoadsBack) {
    for (const std::string& token : {std::string(32, 'a'), std::string(4096, 'b'), kToken}) {
        ASSERT_TRUE(store.Save(token));
        auto loaded = store.Load();
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(*loaded, token);
    }
    fs::path file = launcherTokenPath();
    EXPECT_EQ(test::readFile(file).find("kkkkkkkk"), std::string::npos);  // never in the clear
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(keyFile.string().starts_with(installRoot().string()));
}

TEST_F(TokenStoreTest, RefusedTokenWritesNothing) {
    auto result = store.Save(std::string(31, 'a'));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "credential store returned an invalid authorization");
    EXPECT_FALSE(fs::exists(launcherTokenPath().parent_path()));
}

TEST_F(TokenStoreTest, MissingFileIsNoTokenAndDeleteIsIdempotent) {
    EXPECT_EQ(store.Load().value_or("failed"), "");
    EXPECT_TRUE(store.Delete());
    ASSERT_TRUE(store.Save(kToken));
    EXPECT_TRUE(store.Delete());
    EXPECT_FALSE(fs::exists(launcherTokenPath()));
    EXPECT_TRUE(store.Delete());
}

TEST_F(TokenStoreTest, EmptyOrDamagedFilesFailToLoad) {
    test::writeFile(launcherTokenPath(), "");
    auto empty = store.Load();
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "cannot protect an empty authorization");

    ASSERT_TRUE(store.Save(kToken));
    std::string blob = test::readFile(launcherTokenPath());
    blob[blob.size() / 2] ^= 0x01;
    test::writeFile(launcherTokenPath(), blob);
    EXPECT_FALSE(store.Load());
}

TEST_F(TokenStoreTest, FileCarriedToAnotherUserOrMachineDoesNotLoad) {
    ASSERT_TRUE(store.Save(kToken));
    struct Elsewhere {
        const char* what;
        std::unique_ptr<DataProtector> protector;
    };
    Elsewhere places[] = {
        {"same key, other user id", protectorFor(keyFile, 1001, "machine-a")},
        {"same key, other machine", protectorFor(keyFile, 1000, "machine-b")},
        {"other user's key", protectorFor(home.path() / "other" / "launcher-key", 1001, "machine-a")},
    };
    for (auto& place : places) {
        // Make sure each place has a key of its own, so only the binding
        // can be what refuses the file.
        const std::uint8_t probe[] = {1};
        ASSERT_TRUE(place.protector->transform(probe, Protection::Protect, "probe")) << place.what;
        ProtectedTokenStore there(*place.protector);
        EXPECT_FALSE(there.Load()) << place.what;
    }
    EXPECT_EQ(store.Load().value_or(""), kToken);
}

TEST_F(TokenStoreTest, FailedReplaceKeepsThePreviousToken) {
    ASSERT_TRUE(store.Save(kToken));
    // The temporary name taken by a folder: the write cannot start.
    fs::create_directories(launcherTokenPath().string() + ".tmp");
    EXPECT_FALSE(store.Save(std::string(64, 'n')));
    fs::remove_all(launcherTokenPath().string() + ".tmp");
    EXPECT_EQ(store.Load().value_or(""), kToken);

    // The token file itself a folder: the rename fails and its
    // temporary file is removed.
    ASSERT_TRUE(store.Delete());
    fs::create_directories(launcherTokenPath() / "x");
    EXPECT_FALSE(store.Save(kToken));
    EXPECT_FALSE(fs::exists(launcherTokenPath().string() + ".tmp"));
}

TEST_F(TokenStoreTest, SpotifyEntryIsSeparateAndBoundToItsPurpose) {
    ProtectedSpotifyTokenStore spotify(*protector);
    EXPECT_TRUE(spotify.Load().value_or(SpotifyTokens{"x", "y"}).empty());
    ASSERT_TRUE(spotify.Save({"access-secret", "refresh-secret"}));
    auto loaded = spotify.Load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->AccessToken, "access-secret");
    EXPECT_EQ(loaded->RefreshToken, "refresh-secret");
    EXPECT_EQ(test::readFile(spotifyTokenPath()).find("secret"), std::string::npos);

    // A launcher-token blob put in the Spotify entry's place does not open.
    ASSERT_TRUE(store.Save(kToken));
    fs::copy_file(launcherTokenPath(), spotifyTokenPath(), fs::copy_options::overwrite_existing);
    EXPECT_FALSE(spotify.Load());
    EXPECT_TRUE(spotify.Delete());
    EXPECT_FALSE(fs::exists(spotifyTokenPath()));
}

// The whole path: a token file from another machine leaves the player
// signed out, and the next save without a token removes the file.
TEST_F(TokenStoreTest, ForeignTokenFileIsDroppedByTheNextSave) {
    {
        auto foreign = protectorFor(keyFile, 1000, "machine-b");
        ProtectedTokenStore there(*foreign);
        ASSERT_TRUE(there.Save(kToken));
    }
    test::FakeSpotifyStore spotify;
    ConfigStore config(store, spotify);
    config.load();
    EXPECT_EQ(config.token(), "");
    ASSERT_TRUE(fs::exists(launcherTokenPath()));
    config.save();
    EXPECT_FALSE(fs::exists(launcherTokenPath()));
}

}  // namespace
}  // namespace halvo
