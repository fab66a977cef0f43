// The map editor launcher's rules without a real editor: the package root
// and package check, the JAR look-up, the remembered folder, Java version
// parsing and discovery, the access gate and the folder dialog, and the log
// an editor's error output goes to (stand-in editors are shell scripts).
#include "staff/map_editors.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/webshell/fake_shell.hpp"
#include "staff/java_discovery.hpp"
#include "state/config.hpp"
#include "state/paths.hpp"
#include "support/map_editor_packages.hpp"
#include "support/memory_token_store.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_home.hpp"

namespace halvo::test {
namespace {

// Drives the map editor launcher from the outside, with packages, JARs and fake Java programs
// built as plain files and shell scripts in a temporary home. The lower pieces come first: the
// editor table, packageRoot and checkPackage, the JAR look-up, the saved folder and the Java
// search. MapEditorOpenTest then runs them together through LaunchMapEditor, where a launch passes
// the access gate, takes a remembered or chosen folder, checks and saves it, and only then looks
// for Java. Messages are mostly compared in full, so a change of wording in the launcher has to be
// made here too. PATH and folder modes changed by a test are put back before its next assertion.
const MapEditor& halvoEditor() {
    return *MapEditor::find("halvo");
}
const MapEditor& rspsiEditor() {
    return *MapEditor::find("rspsi");
}

// Names of JAR entries, with slashes and the ".class" ending. The command line needs the dotted
// form of the same class, so com/rspsi/DesktopLauncher.class turns up in the start test as
// com.rspsi.DesktopLauncher.
const std::string kHalvoClass = "com/rspsi/world/WorldEditor.class";
const std::string kRspsiClass = "com/rspsi/DesktopLauncher.class";

// Masks off the file type and keeps the permission, set-id and sticky bits. If stat fails, the
// zeroed struct gives mode 0, which matches none of the expected modes, so a missing file fails
// the comparison.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(MapEditorTable, ArgumentsNameTheTwoEditors) {
    // These two must be fatal: halvoEditor() and rspsiEditor() dereference the result of find, so
    // going on with a null would crash the test program instead of failing one test.
    ASSERT_NE(MapEditor::find("halvo"), nullptr);
    ASSERT_NE(MapEditor::find("rspsi"), nullptr);
    EXPECT_EQ(halvoEditor().name, "Halvo Map Editor");
    EXPECT_EQ(rspsiEditor().name, "RSPSi 742 Editor");
    EXPECT_EQ(halvoEditor().classEntry(), kHalvoClass);
    EXPECT_EQ(rspsiEditor().classEntry(), kRspsiClass);
    EXPECT_FALSE(halvoEditor().needsJavaFX);
    EXPECT_TRUE(rspsiEditor().needsJavaFX);
    // The argument is matched as a whole and by case: an empty text, another spelling or a
    // trailing space gives null and not the nearest editor.
    for (const char* other : {"", "Halvo", "RSPSI", "halvo ", "world"}) EXPECT_EQ(MapEditor::find(other), nullptr);
}

// ---- package root and check ----

class MapEditorPackageTest : public ::testing::Test {
protected:
    fs::path dir(const std::string& relative) {
        fs::path p = home.path() / relative;
        fs::create_directories(p);
        return p;
    }
    // A package for `editor` under `relative`, JavaFX for Linux included.
    fs::path package(const std::string& relative, const MapEditor& editor) {
        fs::path root = dir(relative);
        // The JAR's prefix and the class inside it both come from the editor's own table row, so
        // the package passes for that editor and follows the table when it changes.
        writeJar(root / "lib" / (std::string(editor.jarPrefix) + "1.0.jar"), {{editor.classEntry(), "class"}});
        writeJar(root / "lib" / "javafx-graphics-21-linux.jar", {{"javafx/scene/Node.class", "x"}});
        return root;
    }

    TempHome home;
};

TEST_F(MapEditorPackageTest, CompletePackagesAreTheirOwnRoot) {
    fs::path halvo = package("halvo", halvoEditor());
    fs::path rspsi = package("rspsi", rspsiEditor());
    // value_or("") turns a refusal into an empty path, so a failure shows up as an ordinary
    // mismatch.
    EXPECT_EQ(halvoEditor().packageRoot(halvo).value_or(""), halvo);
    EXPECT_EQ(rspsiEditor().packageRoot(rspsi).value_or(""), rspsi);
    // Cleaned: a trailing separator, "." and ".." parts.
    EXPECT_EQ(halvoEditor().packageRoot(halvo.string() + "/").value_or(""), halvo);
    // The folder "x" is not created, so the file system could not walk through "x/..". The path
    // has to be cleaned as text first: x/.././halvo becomes halvo.
    EXPECT_EQ(halvoEditor().packageRoot(home.path() / "x" / ".." / "." / "halvo").value_or(""), halvo);
}

TEST_F(MapEditorPackageTest, AFolderStandsForItsOnePackageSubfolder) {
    fs::path rspsi = package("download/RSPSi-742-win", rspsiEditor());
    dir("download/notes");  // other folders do not count
    // "download" has no lib of its own. Exactly one subfolder bears the editor's package name, and
    // the answer is that subfolder, not the folder that was asked about.
    EXPECT_EQ(rspsiEditor().packageRoot(home.path() / "download").value_or(""), rspsi);
    fs::path halvo = package("zip/halvo-map-editor-2.1", halvoEditor());
    EXPECT_EQ(halvoEditor().packageRoot(home.path() / "zip").value_or(""), halvo);
}

TEST_F(MapEditorPackageTest, RefusedFolders) {
    package("two/RSPSi-742-win", rspsiEditor());
    package("two/RSPSi-742-win-copy", rspsiEditor());
    package("lower/rspsi-742", rspsiEditor());  // the prefix is case-sensitive
    dir("empty");
    // The JAR name is right and JavaFX for Linux is there, so the absent class is the only reason
    // left to refuse this folder.
    fs::path noClass = dir("noclass");
    writeJar(noClass / "lib" / "Editor-1.0.jar", {{"com/rspsi/Other.class", "x"}});
    writeJar(noClass / "lib" / "javafx-graphics-21-linux.jar", {{"a", "b"}});
    // This folder, "wrongname" and "linked" have no JavaFX JAR either, yet they expect the
    // application JAR message. That pins the order: the application JAR is checked before JavaFX.
    fs::path notZip = dir("notzip/lib");
    writeFile(notZip / "Editor-1.0.jar", "not a zip");
    fs::path wrongName = dir("wrongname/lib");
    writeJar(wrongName / "editor-1.0.jar", {{kRspsiClass, "x"}});     // prefix case
    writeJar(wrongName / "Editor-1.0.zip", {{kRspsiClass, "x"}});     // not ".jar"
    writeJar(wrongName / "WorldEditor-1.jar", {{kRspsiClass, "x"}});  // the other editor's prefix
    fs::path linked = dir("linked/lib");
    writeJar(home.path() / "elsewhere" / "Editor-1.0.jar", {{kRspsiClass, "x"}});
    // The link's target is a JAR that would pass by itself, so the refusal comes from its being a
    // symbolic link in lib.
    fs::create_symlink(home.path() / "elsewhere" / "Editor-1.0.jar", linked / "Editor-1.0.jar");
    // The application JAR is complete here. Only the platform at the end of the JavaFX file name
    // is wrong, which gets past the JAR check and reaches the JavaFX message.
    fs::path windowsFX = dir("windowsfx");
    writeJar(windowsFX / "lib" / "Editor-1.0.jar", {{kRspsiClass, "x"}});
    writeJar(windowsFX / "lib" / "javafx-graphics-21-win.jar", {{"a", "b"}});

    const std::string noLib = "choose the extracted RSPSi 742 Editor folder containing lib";
    const std::string noJar =
        "this folder is missing the RSPSi 742 Editor application JAR. Choose the complete extracted package";
    struct Case {
        fs::path folder;
        std::string error;
    };
    // The message tells how far the check got. An empty or relative path is turned away before the
    // disk matters; a folder with neither lib nor a single package subfolder gets noLib; a folder
    // with lib but no usable JAR gets noJar. "two" is in the noLib group because two matching
    // subfolders leave no single answer.
    const std::vector<Case> cases = {
        {"", "choose the extracted RSPSi 742 Editor folder"},
        {"relative/RSPSi-742-win", "choose the extracted RSPSi 742 Editor folder"},
        {home.path() / "missing", noLib},
        {home.path() / "empty", noLib},
        {home.path() / "two", noLib},
        {home.path() / "lower", noLib},
        {home.path() / "noclass", noJar},
        {home.path() / "notzip", noJar},
        {home.path() / "wrongname", noJar},
        {home.path() / "linked", noJar},
        {home.path() / "windowsfx",
         "this RSPSi package is missing JavaFX for linux/amd64. Choose a package built for this computer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        auto root = rspsiEditor().packageRoot(c.folder);
        ASSERT_FALSE(root.has_value()) << *root;
        EXPECT_EQ(root.error().message, c.error);
    }
}

TEST_F(MapEditorPackageTest, OnlyTheRspsiEditorNeedsJavaFXAndAnyMatchingJarMayHoldTheClass) {
    fs::path root = dir("halvo-nofx");
    // All three JARs match the prefix and only 1.0 holds the class, so the check may not give up
    // at the first match without it. No JavaFX JAR is written, which the Halvo editor must accept.
    writeJar(root / "lib" / "WorldEditor-0.9.jar", {{"com/rspsi/world/Other.class", "x"}});
    writeJar(root / "lib" / "WorldEditor-1.0.jar", {{kHalvoClass, "x"}});
    writeJar(root / "lib" / "WorldEditor-1.1.jar", {{"META-INF/MANIFEST.MF", "x"}});
    EXPECT_TRUE(halvoEditor().checkPackage(root).has_value());
}

TEST_F(MapEditorPackageTest, JarLookUpMatchesTheWholeEntryName) {
    fs::path jar = home.path() / "a.jar";
    // Four near misses: a bare folder entry, the wanted name with more text after it, the same
    // name below another folder, and the same letters in another case. A search by prefix, by
    // ending or without case would wrongly accept one of them.
    writeJar(jar, {{"com/rspsi/", ""},
                   {"com/rspsi/DesktopLauncher.class.bak", "x"},
                   {"lib/com/rspsi/DesktopLauncher.class", "x"},
                   {"com/rspsi/desktoplauncher.class", "x"}});
    EXPECT_FALSE(jarContainsMapEditorClass(jar, kRspsiClass));
    EXPECT_FALSE(jarContainsMapEditorClass(jar, "com/rspsi/"));  // a folder entry is not a class
    writeJar(jar, {{kRspsiClass, "x"}});
    EXPECT_TRUE(jarContainsMapEditorClass(jar, kRspsiClass));
    EXPECT_FALSE(jarContainsMapEditorClass(home.path() / "missing.jar", kRspsiClass));
    // A file with no ZIP structure answers false, as a missing file does; the look-up has no
    // separate error for an unreadable JAR.
    writeFile(jar, std::string(100, 'P'));
    EXPECT_FALSE(jarContainsMapEditorClass(jar, kRspsiClass));
}

// ---- the remembered folder ----

TEST(MapEditorFolderFile, WrittenWholeForTheOwnerOnly) {
    TempHome home;
    const fs::path file = home.root() / "map-editor-folder";
    ASSERT_TRUE(saveMapEditorFolder(file, "/opt/editors/RSPSi-742-win").has_value());
    EXPECT_EQ(readFile(file), "/opt/editors/RSPSi-742-win");
    EXPECT_EQ(modeOf(home.root()), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    // The second path is shorter than the first on purpose: writing over the old text without
    // cutting it would leave the tail of "/opt/editors/RSPSi-742-win" behind "/b".
    ASSERT_TRUE(saveMapEditorFolder(file, "/b").has_value());
    EXPECT_EQ(readFile(file), "/b");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home.root())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"map-editor-folder"}) << "a temporary file was left";

    // A folder that cannot be written keeps the old file and leaves nothing.
    ::chmod(home.root().c_str(), 0500);
    // Mode 0500 forbids new files in the folder but leaves the existing file writable, so writing
    // in place would succeed here. The save must fail instead, because it begins with a new
    // temporary file beside the old one. The mode is put back before the assertions, so a failed
    // one cannot leave a locked folder for the clean-up.
    auto refused = saveMapEditorFolder(file, "/c");
    ::chmod(home.root().c_str(), 0700);
    if (::geteuid() != 0) {  // root writes anyway
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(
            refused.error().message.starts_with("createtemp " + (home.root() / ".map-editor-folder-*").string()))
            << refused.error().message;
        EXPECT_EQ(readFile(file), "/b");
    }
}

// ---- Java ----

TEST(MapEditorJava, MajorVersionFromVersionOutput) {
    struct Case {
        std::string output;
        std::optional<int> major;
    };
    // The major version is the first number inside the quotes after "version", on whichever line
    // that is. "1.8.0_372" therefore gives 1, not 8, which is below 17 either way. Output without
    // quotes gives nothing, and a number too large for an int gives nothing instead of a wrapped
    // value.
    const std::vector<Case> cases = {
        {"openjdk version \"17.0.15\" 2025-04-15\nOpenJDK Runtime Environment", 17},
        {"openjdk version \"21\" 2023-09-19 LTS", 21},
        {"java version \"1.8.0_372\"", 1},
        {"Picked up JAVA_TOOL_OPTIONS: -Xmx1g\nopenjdk version \"11.0.2\" 2019-01-15", 11},
        {"java version \"22-ea\" 2024-03-19", 22},
        {"openjdk 17.0.2 2022-01-18", std::nullopt},  // "--version" style, not "-version"
        {"openjdk version 17", std::nullopt},
        {"", std::nullopt},
        {"openjdk version \"99999999999999999999\"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(javaMajorVersion(c.output), c.major) << c.output;
}

TEST(MapEditorJava, CandidatesInOrder) {
    TempHome home;
    fs::path bin1 = home.path() / "bin1";
    fs::path bin2 = home.path() / "bin2";
    fs::create_directories(bin1 / "java");  // a folder named java is not a program
    writeFile(bin2 / "java", "not executable");
    ::chmod((bin2 / "java").c_str(), 0644);
    writeScript(home.path() / "bin3" / "java", "exit 0\n");
    writeScript(home.path() / "bin4" / "java", "exit 0\n");
    // Going through this PATH: a relative entry, a folder named java, a file without the execute
    // bit and an empty entry are passed over, and bin3 is taken. bin4 would do as well but is not
    // listed, since PATH adds only its first usable program.
    const std::string path = "relative:" + bin1.string() + ":" + bin2.string() +
                             "::" + (home.path() / "bin3").string() + ":" + (home.path() / "bin4").string();

    const fs::path own = home.root() / "jre" / "bin" / "java";
    // The launcher's own Java comes first and is listed although this test does not create it.
    // Whether a candidate exists and works is left to findMapEditorJava.
    EXPECT_EQ(mapEditorJavaCandidates(own, "/opt/jdk", path),
              (std::vector<fs::path>{own, "/opt/jdk/bin/java", home.path() / "bin3" / "java"}));
    // A relative JAVA_HOME is dropped, as relative PATH entries are; otherwise the program chosen
    // would depend on the current folder.
    EXPECT_EQ(mapEditorJavaCandidates(own, "opt/jdk", ""), std::vector<fs::path>{own});
    EXPECT_EQ(mapEditorJavaCandidates(own, "", "relative:."), std::vector<fs::path>{own});
}

TEST(MapEditorJava, PassesOverOldFailingAndHangingJavas) {
    TempHome home;
    const fs::path old = home.path() / "old" / "java";
    const fs::path failing = home.path() / "failing" / "java";
    const fs::path hanging = home.path() / "hanging" / "java";
    const fs::path good = home.path() / "good" / "java";
    writeFakeJava(old, "openjdk version \"11.0.2\" 2019-01-15");
    // It reports a good version but exits with 1, so the exit status has to count as well as the
    // text.
    writeScript(failing, "echo 'openjdk version \"21.0.1\"' >&2\nexit 1\n");
    writeHangingJava(hanging, 5);
    writeFakeJava(good, "openjdk version \"21.0.1\" 2023-10-17");

    EXPECT_EQ(findMapEditorJava({"relative/java", old, failing, home.path() / "missing", good}).value_or(""), good);

    const auto started = std::chrono::steady_clock::now();
    auto found = findMapEditorJava({hanging, good});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(found.value_or(""), good);
    // The two bounds enclose the default time limit. At least 2900 ms shows that the hanging
    // program was given its time, and less than 4900 ms shows that it was given up before its own
    // delay of 5 ended.
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LT(took, std::chrono::milliseconds(4900)) << "the hanging Java was waited for";

    auto none = findMapEditorJava({old, failing}, std::chrono::milliseconds(500));
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message,
              "map editors require Java 17 or newer. Install Java 21 or restart Halvo Launcher to repair its Java "
              "runtime");
}

// ---- opening, without a real editor ----

class MapEditorOpenTest : public ::testing::Test {
protected:
    // Starts from a user who passes the access gate: a token, an active account and one sufficient
    // permission. A test then takes away one of these to see the refusal.
    MapEditorOpenTest() {
        host.set(&shell);
        config.setToken(std::string(64, 'a'));
        user.Active = true;
        user.Permissions = {"game.devtools"};
    }

    // A dialog the user cancels is not an error: it comes back as a Result holding false, so tests
    // compare with false for it and read error() for real failures.
    Result<bool> open(const std::string& editor) { return editors.LaunchMapEditor(editor); }
    // Counts from the shell's record, which grows until clearRecord(), so a test that opens
    // several times must clear it between rounds. It also checks the title of each dialog it
    // counts.
    int dialogsOpened() const {
        int n = 0;
        for (const Json& entry : shell.record()) {
            if (entry["op"] == "chooseFolderDialog") {
                EXPECT_EQ(entry["title"], "Choose the extracted editor folder containing lib");
                ++n;
            }
        }
        return n;
    }
    // No JavaFX JAR is written, so these packages suit the Halvo editor only.
    fs::path package(const std::string& relative) {
        fs::path root = home.path() / relative;
        writeJar(root / "lib" / "WorldEditor-1.0.jar", {{kHalvoClass, "class"}});
        return root;
    }
    fs::path folderFile() const { return home.root() / "map-editor-folder"; }

    TempHome home;
    MemoryTokenStore tokens;
    MemorySpotifyStore spotify;
    ConfigStore config{tokens, spotify};
    FakeShell shell;
    HostSlot host;
    User user;
    // Declared last so that config, host and user exist before it and are destroyed after it. The
    // lambda copies user at each call, so a test can change the permissions between two launches
    // without building a new MapEditors.
    MapEditors editors{config, host, [this] { return user; }};
};

TEST_F(MapEditorOpenTest, UnknownEditorsAndMissingAccessAreRefusedFirst) {
    EXPECT_EQ(open("world").error().message, "unknown map editor");
    const std::string denied = "sign in with Game Data Tools access to open an editor";
    // Only Active is wrong here: the last lines of this test show that game.cachemanager is enough
    // once the account is active and a token is set.
    user.Permissions = {"game.cachemanager"};
    user.Active = false;
    EXPECT_EQ(open("halvo").error().message, denied);
    user.Active = true;
    // None of these grants access. "game.devtools.extra" begins with a sufficient permission, so
    // the comparison must be of the whole name.
    user.Permissions = {"game.drops.manage", "view-admin", "game.devtools.extra"};
    EXPECT_EQ(open("halvo").error().message, denied);
    user.Permissions = {"game.cachemanager"};
    config.setToken("");
    EXPECT_EQ(open("rspsi").error().message, denied);
    EXPECT_EQ(dialogsOpened(), 0);
    config.setToken(std::string(64, 'a'));
    EXPECT_EQ(open("rspsi"), false);  // cancelled dialog: allowed this far
}

TEST_F(MapEditorOpenTest, BadRememberedFoldersLeadToTheDialog) {
    fs::path deleted = package("deleted");
    fs::remove_all(deleted);
    // Nothing, only a line break, a relative path, a package that has since been deleted, and
    // 102400 bytes, which is over the read limit. Each must lead to one dialog and not to an
    // error, and only the last is looked for in the log.
    for (const std::string& remembered : {std::string(""), std::string("\n"), std::string("editors/halvo"),
                                          deleted.string(), std::string(100 * 1024, '/')}) {
        SCOPED_TRACE(remembered.substr(0, 40));
        shell.clearRecord();
        writeFile(folderFile(), remembered);
        EXPECT_EQ(open("halvo"), false);
        EXPECT_EQ(dialogsOpened(), 1);
        EXPECT_EQ(readFile(folderFile()), remembered) << "a cancelled dialog changes nothing";
    }
    EXPECT_NE(readFile(logPath()).find("read map editor folder: read " + folderFile().string() + ": file too large"),
              std::string::npos);
}

TEST_F(MapEditorOpenTest, AChosenFolderIsCheckedAndOnlyAGoodOneRemembered) {
    fs::path two = home.path() / "two";
    package("two/halvo-map-editor-1");
    package("two/halvo-map-editor-2");
    // Two package subfolders make the choice ambiguous, so it is refused, and the check below that
    // no folder file exists shows that a refused choice is not saved.
    shell.setAnswers({{"chooseFolder", {two.string()}}});
    EXPECT_EQ(open("halvo").error().message, "choose the extracted Halvo Map Editor folder containing lib");
    EXPECT_FALSE(fs::exists(folderFile()));

    shell.setAnswers({{"chooseFolder", {"relative"}}});
    EXPECT_EQ(open("halvo").error().message, "choose the extracted Halvo Map Editor folder");

    // The subfolder is what is remembered; the Java search then fails here.
    fs::path root = package("one/halvo-map-editor-1");
    ::setenv("JAVA_HOME", "", 1);
    // Copied into a string because setenv may invalidate the pointer from getenv. With PATH and
    // JAVA_HOME empty, no Java installed on the test machine can be found and the search must
    // fail.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", "", 1);
    shell.setAnswers({{"chooseFolder", {(home.path() / "one" / ".").string()}}});
    auto opened = open("halvo");
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().message.starts_with("map editors require Java 17 or newer"));
    // The folder is saved before Java is looked for, so a user who has to repair Java first does
    // not have to choose the folder again.
    EXPECT_EQ(readFile(folderFile()), root.string());
}

TEST_F(MapEditorOpenTest, ADialogFailureIsTheOperationsFailure) {
    // The fake shell has no failing dialog; a host that fails stands in.
    struct FailingDialogs : RecordingShell {
        Result<std::string> chooseFolderDialog(const FolderDialogOptions&) override { return fail("dialog broke"); }
    };
    FailingDialogs failing;
    host.set(&failing);
    EXPECT_EQ(open("halvo").error().message, "dialog broke");
    // With no shell set the launch must return an error and not use a null pointer. It also clears
    // the slot before failing, a local object, goes out of scope while the fixture's host lives
    // on.
    host.set(nullptr);
    EXPECT_FALSE(open("halvo").has_value());
}

// ---- the start and its log, with stand-in editors ----

TEST(MapEditorStart, ErrorOutputIsAppendedToAnOwnerOnlyLog) {
    TempHome home;
    fs::path root = home.path() / "pkg";
    fs::create_directories(root / "lib");
    fs::path java = home.path() / "java";
    // Writes its first three arguments and its working folder to standard error and one line to
    // standard output. Only the first may reach the log, which is how the test sees both the
    // command line and what is captured.
    writeScript(java, "echo \"$1 $2 $3 in $(pwd)\" >&2\necho 'to stdout'\nexit 0\n");
    fs::path log = home.path() / "map-editors.log";

    auto first = halvoEditor().start(java, root, log);
    // The script exits with 0, yet the start fails: an editor that ends during startup has not
    // opened, whatever its status.
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().message, "Halvo Map Editor closed during startup. See Halvo/map-editors.log for details");
    EXPECT_EQ(modeOf(log), 0600u);
    EXPECT_EQ(readFile(log), "-cp lib/* com.rspsi.world.WorldEditor in " + root.string() + "\n");
    EXPECT_EQ(rspsiEditor().start(java, root, log).error().message,
              "RSPSi 742 Editor closed during startup. See Halvo/map-editors.log for details");
    EXPECT_EQ(readFile(log), "-cp lib/* com.rspsi.world.WorldEditor in " + root.string() +
                                 "\n-cp lib/* com.rspsi.DesktopLauncher in " + root.string() + "\n");
    // The launcher log tells only of failures.
    EXPECT_EQ(readFile(logPath()).find("exited"), std::string::npos);
}

TEST(MapEditorStart, FailuresToStartAndToSurvive) {
    TempHome home;
    fs::path root = home.path() / "pkg";
    fs::create_directories(root);
    auto missing = halvoEditor().start(home.path() / "nojava", root, home.path() / "log");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message,
              "start Halvo Map Editor: spawn " + (home.path() / "nojava").string() + ": no such file or directory");

    fs::path crashing = home.path() / "crash";
    writeScript(crashing, "exit 3\n");
    EXPECT_FALSE(halvoEditor().start(crashing, root, home.path() / "log").has_value());
    // The message for the user does not give the exit status, so the launcher's log has to keep
    // it.
    EXPECT_NE(readFile(logPath()).find("Halvo Map Editor exited: exit status 3"), std::string::npos);

    // A log that cannot be opened does not stop the editor.
    fs::path sleeper = home.path() / "sleeper";
    writeScript(sleeper, "echo $$ > pid\nexec sleep 30\n");
    // The result true means that the program was still running when the startup check ended. It
    // writes "pid" into root, its working folder, and exec keeps the same process number for
    // sleep, so the kill below ends the sleeper instead of leaving it for 30 seconds.
    EXPECT_EQ(halvoEditor().start(sleeper, root, home.path() / "no" / "such" / "log"), true);
    const std::string pid = readFile(root / "pid");
    ASSERT_FALSE(pid.empty());
    ::kill(std::stoi(pid), SIGKILL);
}

}  // namespace
}  // namespace halvo::test
