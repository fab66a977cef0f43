/*
 * Runs registerURIScheme against a temporary home and checks the desktop entry, the MIME defaults
 * file and the launcher log it leaves behind. The fixture settles the XDG variables before it asks
 * for the registration paths, so the tests and the code under test look at the same places. The
 * cases go from a first registration through a repeat and a moved executable to existing user
 * files and an entry supplied by a package. The Exec quoting is checked last, on strings alone.
 */
#include "platform/uri_scheme.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "state/paths.hpp"
#include "support/temp_home.hpp"

namespace halvo {
namespace {

class UriSchemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With both variables unset the paths fall back to .local/share and .config under the home
        // folder, as the first test spells out. A value inherited from the session would move them
        // elsewhere.
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        systemShare = home.path() / "system-share";
        setenv("XDG_DATA_DIRS", systemShare.c_str(), 1);
        // Comes after the environment changes: registerURIScheme is not given these paths, so both
        // sides must derive them from the same variables.
        paths = schemeRegistrationPaths();
    }
    // The environment belongs to the process, so the variable would outlast this test and still
    // name its folder.
    void TearDown() override { unsetenv("XDG_DATA_DIRS"); }
    std::string log() const { return test::readFile(home.root() / "launcher.log"); }

    test::TempHome home;
    SchemeRegistrationPaths paths;
    std::filesystem::path systemShare;
    // Members initialise in declaration order, so this is computed after home is constructed and
    // before SetUp runs.
    std::filesystem::path defaultIcon = appIconPath("default", "png");
};

TEST_F(UriSchemeTest, RegistersOnceAndAgainAfterTheExecutableMoved) {
    EXPECT_EQ(paths.desktopEntry, home.path() / ".local/share/applications/halvo-launcher.desktop");
    EXPECT_EQ(paths.mimeApps, home.path() / ".config/mimeapps.list");

    registerURIScheme("/opt/halvo/halvo-launcher", defaultIcon);
    std::string entry = test::readFile(paths.desktopEntry);
    EXPECT_NE(entry.find("Exec=\"/opt/halvo/halvo-launcher\" %u\n"), std::string::npos);
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/halvo;\n"), std::string::npos);
    // The searched text spans the group header and the line below it, so the key must stand in
    // that group.
    EXPECT_NE(test::readFile(paths.mimeApps).find("[Default Applications]\nx-scheme-handler/halvo=halvo-launcher.desktop;\n"),
              std::string::npos);
    EXPECT_NE(log().find("uri: halvo:// handler registered (exe=/opt/halvo/halvo-launcher)"), std::string::npos);

    // Already registered: nothing is written and nothing is logged.
    std::string before = log();
    // Writing a new file and renaming it into place changes the inode even when the bytes are
    // equal, which a comparison of the text would miss.
    struct stat first{};
    ::stat(paths.desktopEntry.c_str(), &first);
    registerURIScheme("/opt/halvo/halvo-launcher", defaultIcon);
    EXPECT_EQ(log(), before);
    struct stat second{};
    ::stat(paths.desktopEntry.c_str(), &second);
    EXPECT_EQ(first.st_ino, second.st_ino) << "the entry was rewritten";

    // Only the path differs from the previous call, and that is enough to write again. The space
    // in it needs the quotes around the path.
    registerURIScheme("/home/p/new place/halvo-launcher", defaultIcon);
    EXPECT_NE(test::readFile(paths.desktopEntry).find("Exec=\"/home/p/new place/halvo-launcher\" %u"), std::string::npos);
    EXPECT_NE(log().find("(exe=/home/p/new place/halvo-launcher)"), std::string::npos);
}

TEST_F(UriSchemeTest, KeepsOtherHandlersAndTheSeasonalIcon) {
    // The old handler line stands between an unrelated group and the text/html line. Only its
    // value may change; order, blank line and neighbours must survive.
    test::writeFile(paths.mimeApps,
                    "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
                    "x-scheme-handler/halvo=old.desktop;\ntext/html=firefox.desktop;\n");
    registerURIScheme("/opt/halvo/halvo-launcher", defaultIcon);
    EXPECT_EQ(test::readFile(paths.mimeApps),
              "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
              "x-scheme-handler/halvo=halvo-launcher.desktop;\ntext/html=firefox.desktop;\n");

    // The icon clock rewrites Icon=; registration keeps it.
    std::string entry = test::readFile(paths.desktopEntry);
    auto at = entry.find("Icon=");
    // Replaces up to but not including the line feed, so the rest of the entry stays byte for byte
    // the same.
    entry.replace(at, entry.find('\n', at) - at, "Icon=/tmp/winter.png");
    test::writeFile(paths.desktopEntry, entry);
    std::string before = log();
    registerURIScheme("/opt/halvo/halvo-launcher", defaultIcon);
    EXPECT_EQ(log(), before);
    EXPECT_NE(test::readFile(paths.desktopEntry).find("Icon=/tmp/winter.png\n"), std::string::npos);
}

TEST_F(UriSchemeTest, APackagesOwnEntryIsNotHiddenByAUserEntry) {
    const std::filesystem::path exe = home.path() / "usr/bin/halvo-launcher";
    test::writeFile(exe, "");
    // Exec is unquoted here, unlike the form desktopExecLine writes, so the entry has to be
    // recognised by the program it starts and not by an identical line.
    const std::string packaged = "[Desktop Entry]\nType=Application\nName=Halvo Launcher\nExec=" + exe.string() +
                                 " %u\nMimeType=x-scheme-handler/halvo;\n";
    test::writeFile(systemShare / "applications/halvo-launcher.desktop", packaged);

    registerURIScheme(exe, defaultIcon);
    // An entry of the same name in the user's data folder takes precedence over the system one, so
    // only the MIME default may be written.
    EXPECT_FALSE(std::filesystem::exists(paths.desktopEntry));
    EXPECT_NE(test::readFile(paths.mimeApps).find("x-scheme-handler/halvo=halvo-launcher.desktop;\n"),
              std::string::npos);
    EXPECT_NE(log().find("uri: halvo:// handler registered (exe=" + exe.string() + ")"), std::string::npos);
    std::string before = log();
    registerURIScheme(exe, defaultIcon);
    EXPECT_EQ(log(), before) << "already the default handler";

    // The system entry starts another program or does not handle the
    // scheme: this launcher registers itself as before.
    const std::string others[] = {"[Desktop Entry]\nExec=/usr/bin/true %u\nMimeType=x-scheme-handler/halvo;\n",
                                  "[Desktop Entry]\nExec=" + exe.string() + "\n"};
    for (const std::string& other : others) {
        test::writeFile(systemShare / "applications/halvo-launcher.desktop", other);
        registerURIScheme(exe, defaultIcon);
        EXPECT_TRUE(std::filesystem::exists(paths.desktopEntry)) << other;
        // Without this the next variant could pass the existence check on the entry left by the
        // previous one.
        std::filesystem::remove(paths.desktopEntry);
    }
}

TEST(DesktopExec, QuotesAndEscapesThePath) {
    EXPECT_EQ(desktopExecLine("/a b/halvo"), "\"/a b/halvo\" %u");
    // Two layers of escaping add up: quoting puts a backslash before the dollar sign, backtick,
    // double quote and backslash, and the entry's string syntax doubles each backslash. One
    // backslash in the path thus becomes four. The percent sign is doubled because a single one
    // starts a field code such as %u.
    EXPECT_EQ(desktopExecLine("/x/$HOME`\"q\\/100%"), "\"/x/\\\\$HOME\\\\`\\\\\"q\\\\\\\\/100%%\" %u");
}

}  // namespace
}  // namespace halvo
