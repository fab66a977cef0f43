/*
 * Tests the sealing of small secrets under a root key that comes from the desktop keyring or from
 * a private key file. fileProtector and keyringFirst build a DataProtector from a list of key
 * providers and a context of uid and machine string, and transform then seals or opens according
 * to its direction. The first byte of a blob names the key's source, which tells the keyring tests
 * which provider was used. Files live under a temporary home, and ScopedEnv undoes each change to
 * the environment.
 */
#include "platform/secret_key.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "support/temp_home.hpp"

namespace halvo {
namespace {

// Sets (or, with nullopt, unsets) one environment variable for a scope.
class ScopedEnv {
public:
    // The old value is copied before the change, since setenv may invalidate the pointer from
    // getenv. The name is kept as a bare pointer and must outlive the object, as a string literal
    // does.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    // A variable that was unset is unset again, not left empty, because a reader can tell the two
    // apart.
    ~ScopedEnv() {
        if (previous_) setenv(name_, previous_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

// This is a view and not a copy, so the text must outlive its use.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
std::string text(const SecretBytes& data) { return std::string(data.begin(), data.end()); }

std::unique_ptr<DataProtector> fileProtector(const fs::path& keyFile, std::uint32_t uid = 1000,
                                             std::string machine = "machine-a") {
    std::vector<std::unique_ptr<KeyProvider>> providers;
    providers.push_back(std::make_unique<KeyFileProvider>(keyFile));
    return std::make_unique<DataProtector>(std::move(providers), ProtectionContext{uid, std::move(machine)});
}

class DataProtectorTest : public ::testing::Test {
protected:
    test::TempHome home;
    fs::path keyFile = home.path() / "keys" / "halvo" / "launcher-key";
    // Declared after keyFile, from which it is built. No key file exists at this point; the first
    // Protect call makes it along with its folders.
    std::unique_ptr<DataProtector> protector = fileProtector(keyFile);
};

TEST_F(DataProtectorTest, SealsInTheDocumentedFormatAndOpensAgain) {
    auto first = protector->transform(bytes("secret"), Protection::Protect, "purpose");
    auto second = protector->transform(bytes("secret"), Protection::Protect, "purpose");
    ASSERT_TRUE(first && second);
    // The 6 is the length of "secret"; the other 1 + 12 + 16 = 29 bytes are fixed overhead, which
    // gives 35.
    EXPECT_EQ(first->size(), 1 + 12 + 6 + 16u);
    EXPECT_EQ((*first)[0], static_cast<std::uint8_t>(KeySource::KeyFile));
    EXPECT_NE(*first, *second);  // a fresh nonce every time
    auto opened = protector->transform(*first, Protection::Unprotect, "purpose");
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(text(*opened), "secret");
}

TEST_F(DataProtectorTest, KeepsTheTokenStoreMessagesForEmptyAndOversizedData) {
    // An empty input gets the same message in both directions, even when opening.
    for (auto direction : {Protection::Protect, Protection::Unprotect}) {
        auto empty = protector->transform({}, direction, "purpose");
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error().message, "cannot protect an empty authorization");
    }
    // The blob adds 29 bytes; 16384 is the most either direction returns.
    EXPECT_TRUE(protector->transform(SecretBytes(16384 - 29, 'x'), Protection::Protect, "purpose"));
    // 16384 - 28 bytes plus 29 make 16385, one over the limit: the size of the result decides, not
    // that of the input.
    auto tooLarge = protector->transform(SecretBytes(16384 - 28, 'x'), Protection::Protect, "purpose");
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().message, "DPAPI returned an invalid authorization");
}

TEST_F(DataProtectorTest, AnyChangedByteOrOtherContextFailsToOpen) {
    auto blob = protector->transform(bytes("secret token"), Protection::Protect, "purpose");
    ASSERT_TRUE(blob);
    // The blob has 12 + 29 = 41 bytes, and the offsets run from the source byte at 0 to the last
    // at 40, so a change in the header must be caught as surely as one at the end.
    for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{15}, blob->size() - 1}) {
        // Each round starts from a fresh copy, so exactly one byte differs, and flipping a bit is
        // certain to change it.
        SecretBytes changed = *blob;
        changed[at] ^= 0x40;
        EXPECT_FALSE(protector->transform(changed, Protection::Unprotect, "purpose")) << "byte " << at;
    }
    SecretBytes truncated(blob->begin(), blob->end() - 1);
    EXPECT_FALSE(protector->transform(truncated, Protection::Unprotect, "purpose"));
    EXPECT_FALSE(protector->transform(*blob, Protection::Unprotect, "other purpose"));
    // This protector and the next read the same key file as the one that sealed the blob. Only the
    // uid or the machine differs, and either is enough to prevent opening.
    EXPECT_FALSE(fileProtector(keyFile, 1001)->transform(*blob, Protection::Unprotect, "purpose"));
    EXPECT_FALSE(fileProtector(keyFile, 1000, "machine-b")->transform(*blob, Protection::Unprotect, "purpose"));
}

TEST_F(DataProtectorTest, RefusesToWorkWithoutAMachineId) {
    auto result = fileProtector(keyFile, 1000, "")->transform(bytes("x"), Protection::Protect, "purpose");
    EXPECT_FALSE(result);
    // The refusal has to come before a key is made, or a failed call would leave a key file
    // behind.
    EXPECT_FALSE(fs::exists(keyFile));
}

TEST_F(DataProtectorTest, KeyFileIsPrivateAndRefusedWhenItIsNot) {
    KeyFileProvider provider(keyFile);
    EXPECT_FALSE(provider.rootKey(KeyCreation::Never));  // opening never makes a key
    EXPECT_FALSE(fs::exists(keyFile));

    auto key = provider.rootKey(KeyCreation::IfMissing);
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(key->size(), 32u);
    // The file must have mode 0600 and its folder 0700.
    EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(keyFile.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    // An error becomes an empty value here, which cannot equal the 32-byte key, so a failure and a
    // changed key both show.
    EXPECT_EQ(provider.rootKey(KeyCreation::IfMissing).value_or(SecretBytes{}), *key);  // stable

    // Read access for the group is enough for a refusal, and IfMissing does not replace a key file
    // that exists but is unsuitable.
    chmod(keyFile.c_str(), 0640);
    EXPECT_FALSE(provider.rootKey(KeyCreation::IfMissing));
    // The mode is put right again so that the length, 31 bytes instead of 32, is the only thing
    // wrong next.
    chmod(keyFile.c_str(), 0600);
    test::writeFile(keyFile, std::string(31, 'k'));
    EXPECT_FALSE(provider.rootKey(KeyCreation::IfMissing));
    fs::remove(keyFile);
    // The link's target does not exist. A check that follows links would call the key missing, and
    // creating it would then write to the target's place.
    fs::create_symlink(home.path() / "elsewhere", keyFile);
    EXPECT_FALSE(provider.rootKey(KeyCreation::IfMissing));
}

TEST(DefaultKeyFilePath, UsesAbsoluteXdgDataHomeElseTheHomeFolder) {
    test::TempHome home;
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/data/me");
        EXPECT_EQ(defaultKeyFilePath(), fs::path("/data/me/halvo/launcher-key"));
    }
    // A relative path, an empty value and an unset variable all lead to the same folder under the
    // home.
    for (std::optional<std::string> value : {std::optional<std::string>{"relative/data"},
                                             std::optional<std::string>{""}, std::optional<std::string>{}}) {
        ScopedEnv xdg("XDG_DATA_HOME", value);
        EXPECT_EQ(defaultKeyFilePath(), home.path() / ".local" / "share" / "halvo" / "launcher-key");
    }
}

TEST(SessionBusConfigured, NeverAllowsAnAutolaunchedBus) {
    struct Case {
        std::optional<std::string> address;
        bool configured;
    };
    // One autolaunch entry rules out the whole semicolon-separated address, even when a usable
    // path stands before it.
    const Case cases[] = {
        {std::nullopt, false},
        {"", false},
        {"autolaunch:", false},
        {"unix:path=/run/user/1000/bus;autolaunch:", false},
        {"unix:path=/run/user/1000/bus", true},
    };
    for (const auto& c : cases) {
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.address);
        EXPECT_EQ(sessionBusConfigured(), c.configured) << c.address.value_or("(unset)");
    }
}

// The order of the list is the order of preference: the keyring comes first, and the key file
// serves when it gives no key.
std::unique_ptr<DataProtector> keyringFirst(const fs::path& keyFile, std::chrono::milliseconds timeout) {
    std::vector<std::unique_ptr<KeyProvider>> providers;
    providers.push_back(std::make_unique<SecretServiceKeyProvider>(timeout));
    providers.push_back(std::make_unique<KeyFileProvider>(keyFile));
    return std::make_unique<DataProtector>(std::move(providers), ProtectionContext{1000, "machine-a"});
}

TEST_F(DataProtectorTest, UnreachableKeyringFallsBackToTheKeyFile) {
    // Nothing exists at this path, so the connection itself fails, unlike the silent bus below,
    // which accepts and then stalls.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string());
    auto blob = keyringFirst(keyFile, std::chrono::seconds(3))->transform(bytes("x"), Protection::Protect, "p");
    ASSERT_TRUE(blob) << blob.error().message;
    EXPECT_EQ((*blob)[0], static_cast<std::uint8_t>(KeySource::KeyFile));
}

// A bus that accepts the connection and then never answers must not hang
// the launcher: the keyring call gives up and the key file takes over.
TEST_F(DataProtectorTest, SilentBusIsAbandonedAfterTheTimeout) {
    fs::path socketPath = home.path() / "silent-bus";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // No accept call follows. The kernel completes connections up to the backlog, so the client
    // gets through and then waits for an answer that never comes.
    ASSERT_EQ(listen(listener, 4), 0);

    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath.string());
    auto blob =
        keyringFirst(keyFile, std::chrono::milliseconds(300))->transform(bytes("x"), Protection::Protect, "p");
    // Closed before the assertions, because a failed ASSERT would skip the rest of the test.
    close(listener);
    ASSERT_TRUE(blob) << blob.error().message;
    EXPECT_EQ((*blob)[0], static_cast<std::uint8_t>(KeySource::KeyFile));
}

TEST(ReadMachineId, GivesTheTrimmedIdOfThisMachine) {
    if (!fs::exists("/etc/machine-id") && !fs::exists("/var/lib/dbus/machine-id"))
        GTEST_SKIP() << "this machine has no machine id";
    auto id = readMachineId();
    ASSERT_TRUE(id);
    EXPECT_FALSE(id->empty());
    // A line feed at the end of the file is not part of the id and must be gone.
    EXPECT_EQ(id->find('\n'), std::string::npos);
}

}  // namespace
}  // namespace halvo
