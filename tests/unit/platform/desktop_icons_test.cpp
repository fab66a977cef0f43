/*
 * Tests icon updates in .desktop entries from the inside out: reading the program from an Exec
 * value, editing the text of one entry, then updating files in real folders. The fixture sets up a
 * temporary home with two programs, so that an entry can start either this executable or a foreign
 * one. updateDesktopEntryIcons takes the executable, the scheme entry and two folder lists, of
 * which the first is walked into subfolders and the second is read at its top level only. The last
 * test covers how the desktop folder is found.
 */
#include "platform/desktop_icons.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "platform/uri_scheme.hpp"
#include "support/temp_home.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

TEST(DesktopExecProgram, UndoesValueEscapesAndQuoting) {
    struct Case {
        const char* exec;
        std::optional<std::string> program;
    };
    const Case cases[] = {
        {"/usr/bin/halvo %u", "/usr/bin/halvo"},
        {"  halvo-launcher", "halvo-launcher"},
        {R"("/opt/Halvo Launcher/halvo" %u)", "/opt/Halvo Launcher/halvo"},
        // In the file a backslash is doubled once for the value, and a quote
        // inside quotes carries a backslash of its own.
        {R"("/opt/a\\"b\\$c\\\\d" %u)", R"(/opt/a"b$c\d)"},
        {"/opt/100%%/halvo", "/opt/100%/halvo"},
        {R"("/opt/never closed)", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(desktopExecProgram(c.exec), c.program) << c.exec;
}

TEST(DesktopExecProgram, ReadsBackWhatTheSchemeRegistrationWrites) {
    // The second path mixes double quotes, spaces, a dollar sign, a backslash and a percent sign,
    // so a mismatch between the writer's escaping and the reader's shows up here.
    for (const char* path : {"/opt/Halvo Launcher/halvo", R"(/tmp/odd "name" $HOME\x 50%/halvo)"}) {
        EXPECT_EQ(desktopExecProgram(desktopExecLine(path)), path);
        EXPECT_EQ(desktopEntryProgram(schemeDesktopEntry(path, "/i.png")), path);
    }
}

TEST(WithDesktopIcon, ChangesOnlyTheMainGroupsIconLine) {
    // Two near misses surround the line to change: the localised Icon[de] key and the Icon of an
    // action group. Both must stay, as must the comment and the CR LF line ends, while the spaces
    // around the equals sign of the replaced line go.
    const std::string entry =
        "# keep me\r\n[Desktop Entry]\r\nName=Halvo\r\nIcon[de]=lokal\r\nIcon = /old.png\r\nExec=halvo\r\n"
        "\r\n[Desktop Action play]\r\nIcon=/action.png\r\n";
    EXPECT_EQ(withDesktopIcon(entry, "/new.png"),
              "# keep me\r\n[Desktop Entry]\r\nName=Halvo\r\nIcon[de]=lokal\r\nIcon=/new.png\r\nExec=halvo\r\n"
              "\r\n[Desktop Action play]\r\nIcon=/action.png\r\n");
    // Already so: nothing to write.
    EXPECT_EQ(withDesktopIcon("[Desktop Entry]\nIcon=/new.png\n", "/new.png"), std::nullopt);
    // No Icon yet: one after the group's last key, even without a final
    // line break.
    EXPECT_EQ(withDesktopIcon("[Desktop Entry]\nExec=halvo\n\n[Other]\nX=1", "/n.png"),
              "[Desktop Entry]\nExec=halvo\nIcon=/n.png\n\n[Other]\nX=1");
    // The last line gets its missing line feed before the new key is added, or Icon=/n.png would
    // become part of the Exec value.
    EXPECT_EQ(withDesktopIcon("[Desktop Entry]\nExec=halvo", "/n.png"), "[Desktop Entry]\nExec=halvo\nIcon=/n.png\n");
    // The same nullopt stands for text without a [Desktop Entry] group, so a caller has nothing to
    // write in either case.
    EXPECT_EQ(withDesktopIcon("Exec=halvo\n", "/n.png"), std::nullopt) << "not a desktop entry";
    // A value can never start a line of its own.
    EXPECT_EQ(withDesktopIcon("[Desktop Entry]\nIcon=x\n", "/a\\b\nExec=evil"),
              "[Desktop Entry]\nIcon=/a\\\\b\\nExec=evil\n");
}

class DesktopIconsTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(exe, "#!/bin/sh\n");
        fs::permissions(exe, fs::perms(0755));
        writeFile(other, "#!/bin/sh\n");
        fs::create_directories(desktop);
    }

    // iconLine goes in as it is and must bring its own line feed; an empty string gives an entry
    // without an Icon key.
    static std::string entryFor(const std::string& exec, const std::string& iconLine) {
        return "[Desktop Entry]\nType=Application\nName=Halvo\nExec=" + exec + "\n" + iconLine + "Terminal=false\n";
    }
    // An old time stamp, so that any rewrite shows.
    static void age(const fs::path& path) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24));
    }

    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order of their declaration.
    test::TempHome home;
    fs::path exe = home.path() / "opt" / "Halvo Launcher" / "halvo-launcher";
    fs::path other = home.path() / "bin" / "other";
    fs::path apps = home.path() / "share" / "applications";
    fs::path desktop = home.path() / "Desktop";
    std::string icon = (home.root() / "icons" / "winter.png").string();
    // The folder name holds a space, so the path needs quotes in an Exec value; the %u stays
    // outside them.
    std::string quotedExe = "\"" + exe.string() + "\" %u";
};

// Three entries must change: the scheme entry, one in a subfolder, and one with a capital suffix
// that starts the executable through a symlink. Five files must not, each for its own reason: the
// icon already matches, another program is started, our path stands only in an action group, the
// suffix is .txt, or the file is reached only through a symlink.
TEST_F(DesktopIconsTest, UpdatesEntriesThatStartThisExecutableOnly) {
    fs::path scheme = apps / "halvo-launcher.desktop";
    writeFile(scheme, schemeDesktopEntry(exe, "/old/default.png"));
    fs::path nested = apps / "games" / "halvo.desktop";
    writeFile(nested, entryFor(quotedExe, "Icon=/old.png\n"));
    fs::path upper = desktop / "Halvo.DESKTOP";
    fs::create_directories(home.path() / "links");
    fs::create_symlink(exe, home.path() / "links" / "halvo");
    writeFile(upper, entryFor((home.path() / "links" / "halvo").string(), ""));  // through a link, no Icon yet
    fs::permissions(upper, fs::perms(0755));
    fs::path matching = desktop / "already.desktop";
    writeFile(matching, entryFor(quotedExe, "Icon=" + icon + "\n"));
    fs::path foreign = desktop / "other.desktop";
    writeFile(foreign, entryFor(other.string(), "Icon=/other.png\n"));
    fs::path actionOnly = desktop / "action.desktop";
    writeFile(actionOnly, entryFor(other.string(), "Icon=/other.png\n") + "[Desktop Action x]\nExec=" + quotedExe + "\n");
    fs::path notEntry = desktop / "halvo.txt";
    writeFile(notEntry, entryFor(quotedExe, "Icon=/old.png\n"));
    fs::path outside = home.path() / "elsewhere.desktop";
    writeFile(outside, entryFor(quotedExe, "Icon=/old.png\n"));
    fs::create_symlink(outside, desktop / "link.desktop");

    const fs::path untouched[] = {matching, foreign, actionOnly, notEntry, outside};
    std::vector<std::pair<std::string, fs::file_time_type>> before;
    for (const auto& path : untouched) {
        age(path);
        // The stamp is read back after ageing instead of being computed, since a file system may
        // round it.
        before.emplace_back(readFile(path), fs::last_write_time(path));
    }

    // The third folder does not exist, which must not count as a failure.
    ASSERT_TRUE(updateDesktopEntryIcons({exe, scheme, {apps, desktop, home.path() / "missing"}, {}}, icon));

    EXPECT_EQ(readFile(scheme), schemeDesktopEntry(exe, icon));
    EXPECT_EQ(readFile(nested), entryFor(quotedExe, "Icon=" + icon + "\n"));
    // With no Icon before, the new line goes after Terminal=false, the group's last key and here
    // also the end of the file.
    EXPECT_EQ(readFile(upper), entryFor((home.path() / "links" / "halvo").string(), "") + "Icon=" + icon + "\n");
    EXPECT_EQ(fs::status(upper).permissions(), fs::perms(0755)) << "the entry keeps its mode";
    for (std::size_t i = 0; i < std::size(untouched); ++i) {
        EXPECT_EQ(readFile(untouched[i]), before[i].first) << untouched[i];
        EXPECT_EQ(fs::last_write_time(untouched[i]), before[i].second) << untouched[i] << " was written again";
    }
    // Renaming a new file over the link's name would have turned it into a regular file.
    EXPECT_TRUE(fs::is_symlink(desktop / "link.desktop"));
}

TEST_F(DesktopIconsTest, SchemeEntryIsUpdatedButNeverCreated) {
    fs::path scheme = apps / "halvo-launcher.desktop";
    // The scheme path names a file that does not exist; that is a success, and it stays missing.
    ASSERT_TRUE(updateDesktopEntryIcons({exe, scheme, {apps, desktop}, {}}, icon));
    EXPECT_FALSE(fs::exists(scheme));

    // The scheme entry is ours whatever its Exec says (an older install).
    writeFile(scheme, schemeDesktopEntry(other, "/old.png"));
    // Both folder lists are empty, so only the scheme path itself can lead to this entry.
    ASSERT_TRUE(updateDesktopEntryIcons({exe, scheme, {}, {}}, icon));
    EXPECT_EQ(readFile(scheme), schemeDesktopEntry(other, icon));
}

TEST_F(DesktopIconsTest, ShallowFoldersAreNotWalkedInto) {
    fs::path top = desktop / "top.desktop";
    fs::path below = desktop / "projects" / "deep.desktop";
    writeFile(top, entryFor(quotedExe, "Icon=/old.png\n"));
    writeFile(below, entryFor(quotedExe, "Icon=/old.png\n"));
    // The desktop stands in the fourth field here, the shallow list; in the third, deep.desktop
    // would be found as well.
    ASSERT_TRUE(updateDesktopEntryIcons({exe, {}, {}, {desktop}}, icon));
    EXPECT_EQ(readFile(top), entryFor(quotedExe, "Icon=" + icon + "\n"));
    EXPECT_EQ(readFile(below), entryFor(quotedExe, "Icon=/old.png\n"));
}

TEST_F(DesktopIconsTest, AnIconPathWithALineBreakIsRefused) {
    fs::path entry = desktop / "halvo.desktop";
    writeFile(entry, entryFor(quotedExe, "Icon=/old.png\n"));
    // withDesktopIcon would escape the line break, but the update refuses such a path as a whole
    // and leaves the entry alone.
    auto updated = updateDesktopEntryIcons({exe, {}, {desktop}, {}}, "/x.png\nExec=/bin/evil");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().message, "icon path holds a line break");
    EXPECT_EQ(readFile(entry), entryFor(quotedExe, "Icon=/old.png\n"));
}

TEST_F(DesktopIconsTest, AnEntryThatCannotBeReplacedIsReportedAndTheWalkGoesOn) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    fs::path locked = desktop / "a-locked";
    fs::path blocked = locked / "halvo.desktop";
    fs::path later = desktop / "z-later" / "halvo.desktop";
    writeFile(blocked, entryFor(quotedExe, "Icon=/old.png\n"));
    writeFile(later, entryFor(quotedExe, "Icon=/old.png\n"));
    // Without write permission on the folder, no file can be created in it or renamed over the
    // entry, although the entry itself stays writable.
    fs::permissions(locked, fs::perms(0555));
    auto updated = updateDesktopEntryIcons({exe, {}, {desktop}, {}}, icon);
    // Restored before the assertions, because a failed ASSERT leaves the test at once and files in
    // a read-only folder cannot be deleted.
    fs::permissions(locked, fs::perms(0755));
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().message.starts_with("write " + blocked.string() + ": ")) << updated.error().message;
    EXPECT_EQ(readFile(later), entryFor(quotedExe, "Icon=" + icon + "\n"));
}

TEST(UserDesktopDir, FollowsUserDirsOrFallsBackToDesktop) {
    test::TempHome home;
    // With this variable unset, the lookup goes to .config under the temporary home, where the
    // test writes its file.
    unsetenv("XDG_CONFIG_HOME");
    fs::path dirs = home.path() / ".config" / "user-dirs.dirs";
    EXPECT_EQ(userDesktopDir(), home.path() / "Desktop");
    writeFile(dirs, "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                    "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(userDesktopDir(), home.path() / "Schreibtisch");
    writeFile(dirs, "XDG_DESKTOP_DIR=\"/srv/desk\"\n");
    EXPECT_EQ(userDesktopDir(), fs::path("/srv/desk"));
    // A relative path is not accepted and gives the same result as a missing file.
    writeFile(dirs, "XDG_DESKTOP_DIR=\"relative\"\n");
    EXPECT_EQ(userDesktopDir(), home.path() / "Desktop");
}

}  // namespace
}  // namespace halvo
