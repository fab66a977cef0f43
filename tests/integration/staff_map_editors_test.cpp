// The map editors started for real: tiny editors compiled with javac when
// the tests run, packed into packages as the editors ship, started with the
// machine's Java through posix_spawn. Every editor a test starts is killed
// when the test ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/webshell/fake_shell.hpp"
#include "staff/map_editors.hpp"
#include "state/config.hpp"
#include "state/paths.hpp"
#include "support/map_editor_packages.hpp"
#include "support/memory_token_store.hpp"
#include "support/temp_home.hpp"

namespace halvo::test {
namespace {

using namespace std::chrono_literals;

// Fixed paths, not a search: the suite skips itself if either is missing, and the folder of kJava
// also goes into the PATH the tests run with.
const fs::path kJava = "/usr/bin/java";
const fs::path kJavac = "/usr/bin/javac";

// An editor that says where it runs on standard error (and something on
// standard output, which is not kept), and then either exits with the code in "exit-code" or notes its pid in its
// working folder and runs for two minutes.
std::string editorSource(const std::string& package, const std::string& name) {
    // The package and class name are spliced between raw string pieces. The order inside main
    // matters: the line on standard error comes first, so even an editor that exits at once has
    // logged, and the exit-code check precedes the pid file, so such an editor leaves none. The
    // two-minute sleep ends an editor that was never killed.
    return "package " + package + ";\n" + R"(import java.nio.file.*;
public class )" +
           name + R"( {
    public static void main(String[] args) throws Exception {
        Path here = Paths.get("").toAbsolutePath();
        System.out.println("to stdout");
        System.err.println(")" +
           name + R"( started in " + here);
        System.err.flush();
        Path exit = here.resolve("exit-code");
        if (Files.exists(exit)) System.exit(Integer.parseInt(Files.readString(exit).trim()));
        Files.writeString(here.resolve("editor-" + ProcessHandle.current().pid() + ".pid"), "");
        Thread.sleep(120_000);
    }
}
)";
}

// The two editor classes are compiled once and shared by the suite, while each test gets its own
// home, stores, fake shell and MapEditors. PATH and JAVA_HOME belong to the whole process, so the
// constructor saves them before changing them.
class MapEditorProcessTest : public ::testing::Test {
protected:
    // Each early return leaves halvoClass_ null, which SetUp reads as the sign to skip. A machine
    // without a JDK, or a failed compile, therefore skips the tests instead of failing them.
    static void SetUpTestSuite() {
        if (!fs::exists(kJava) || !fs::exists(kJavac)) return;
        classes_ = new TempHome();
        const fs::path src = classes_->path() / "src";
        writeFile(src / "com/rspsi/world/WorldEditor.java", editorSource("com.rspsi.world", "WorldEditor"));
        writeFile(src / "com/rspsi/DesktopLauncher.java", editorSource("com.rspsi", "DesktopLauncher"));
        const std::string command = kJavac.string() + " -d " + (classes_->path() / "out").string() + " " +
                                    (src / "com/rspsi/world/WorldEditor.java").string() + " " +
                                    (src / "com/rspsi/DesktopLauncher.java").string();
        if (std::system(command.c_str()) != 0) return;
        halvoClass_ = new std::string(readFile(classes_->path() / "out/com/rspsi/world/WorldEditor.class"));
        rspsiClass_ = new std::string(readFile(classes_->path() / "out/com/rspsi/DesktopLauncher.class"));
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also holds when the setup returned early.
        delete classes_;
        delete halvoClass_;
        delete rspsiClass_;
        classes_ = nullptr;
        halvoClass_ = rspsiClass_ = nullptr;
    }

    MapEditorProcessTest() {
        host.set(&shell);
        config.setToken(std::string(64, 'a'));
        // MapEditors gets the user through a callback that reads this member, so setting it here,
        // after `editors` was constructed, still takes effect.
        user.Active = true;
        user.Permissions = {"game.cachemanager"};
        if (const char* v = std::getenv("JAVA_HOME")) oldJavaHome_ = v;
        if (const char* v = std::getenv("PATH")) oldPath_ = v;
        ::unsetenv("JAVA_HOME");
        ::setenv("PATH", ("/usr/local/bin:" + kJava.parent_path().string()).c_str(), 1);
    }
    // Runs before the members are destroyed, so the home and its pid files still exist to be read.
    ~MapEditorProcessTest() override {
        for (pid_t pid : editorPids()) {
            // Only a process still working in this test's HOME is ours.
            std::error_code ec;
            // Pid files outlive their processes and the system may reuse a number, so the pid
            // alone proves nothing. A process that is gone gives an error here, and a stranger has
            // another working folder; both are passed over. The negative pid below addresses the
            // editor's process group, the positive one the editor itself.
            const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
            if (ec || !cwd.string().starts_with(home.path().string())) continue;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        if (oldJavaHome_) ::setenv("JAVA_HOME", oldJavaHome_->c_str(), 1);
        ::setenv("PATH", oldPath_.c_str(), 1);
    }

    void SetUp() override {
        if (!halvoClass_) GTEST_SKIP() << "needs " << kJava << " and " << kJavac;
    }

    // A complete package of both editors (JavaFX for this computer included).
    fs::path package(const std::string& relative) {
        // The editor jars hold the compiled classes and really run. The JavaFX jar is a stub with
        // "x" for a class, which is enough because the tiny editors load nothing from it.
        const fs::path root = home.path() / relative;
        writeJar(root / "lib" / "WorldEditor-3.2.jar", {{"com/rspsi/world/WorldEditor.class", *halvoClass_}});
        writeJar(root / "lib" / "Editor-742.jar", {{"com/rspsi/DesktopLauncher.class", *rspsiClass_}});
        writeJar(root / "lib" / "javafx-graphics-21-linux.jar", {{"javafx/scene/Node.class", "x"}});
        return root;
    }

    // The pids of every editor started under this test's HOME.
    std::vector<pid_t> editorPids() const {
        // Counts editors that got as far as writing their file, not those still running, as
        // nothing removes the files. An error while walking ends the search with what was found so
        // far.
        std::vector<pid_t> pids;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home.path(), ec); !ec && it != fs::end(it); it.increment(ec)) {
            // "editor-" is 7 characters and ".pid" is 4, hence the 11 below: "editor-4711.pid" has
            // 15, so substr(7, 4) gives "4711".
            const std::string name = it->path().filename().string();
            if (name.starts_with("editor-") && name.ends_with(".pid"))
                pids.push_back(std::stoi(name.substr(7, name.size() - 11)));
        }
        return pids;
    }

    // Waits up to five seconds for `done`.
    template <class F>
    static bool eventually(F done) {
        for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        // One last look after the deadline, for a condition that came true during the final 20 ms
        // sleep.
        return done();
    }

    // Counts over the whole test, so a total that stays at 1 after a second opening means the
    // folder was remembered and not asked for again.
    int dialogsOpened() const {
        int n = 0;
        for (const Json& entry : shell.record()) n += entry["op"] == "chooseFolderDialog";
        return n;
    }
    fs::path editorLog() const { return home.root() / "map-editors.log"; }

    static inline TempHome* classes_ = nullptr;
    static inline std::string* halvoClass_ = nullptr;
    static inline std::string* rspsiClass_ = nullptr;

    // Members are initialised in this order and destroyed in reverse: the stores must precede
    // config, and config, host and user must precede editors, which refers to them. The home comes
    // first and so goes last.
    TempHome home;
    MemoryTokenStore tokens;
    MemorySpotifyStore spotify;
    ConfigStore config{tokens, spotify};
    FakeShell shell;
    HostSlot host;
    User user;
    MapEditors editors{config, host, [this] { return user; }};
    std::optional<std::string> oldJavaHome_;
    std::string oldPath_;
};

TEST_F(MapEditorProcessTest, StartsTheEditorInItsPackageAndRemembersTheFolder) {
    fs::create_directories(home.root());
    const fs::path root = package("Downloads/RSPSi-742-linux");
    // The answer is the parent folder, not the package. The remembered folder checked below is the
    // package root, so the launcher has to find the package beneath the folder chosen.
    shell.setAnswers({{"chooseFolder", {(home.path() / "Downloads").string()}}});

    ASSERT_EQ(editors.LaunchMapEditor("rspsi"), true);
    EXPECT_EQ(dialogsOpened(), 1);
    EXPECT_EQ(readFile(home.root() / "map-editor-folder"), root.string());
    // Its working folder is the package root; its errors go to the log.
    ASSERT_TRUE(eventually([&] { return editorPids().size() == 1; }));
    // The editor writes this file relative to its working folder, so finding it in the root shows
    // where the process was started.
    EXPECT_TRUE(fs::exists(root / ("editor-" + std::to_string(editorPids()[0]) + ".pid")));
    const std::string started = "DesktopLauncher started in " + root.string() + "\n";
    // Polled because the editor writes in its own time. Comparing the whole file also shows that
    // nothing else got into the log.
    EXPECT_TRUE(eventually([&] { return readFile(editorLog()) == started; })) << readFile(editorLog());

    // The next opening finds the remembered package; editors run side by side.
    ASSERT_EQ(editors.LaunchMapEditor("halvo"), true);
    EXPECT_EQ(dialogsOpened(), 1);
    ASSERT_TRUE(eventually([&] { return editorPids().size() == 2; }));
    EXPECT_TRUE(eventually([&] {
        // The first editor's line must still be there, so a second start appends to the log and
        // does not truncate it.
        return readFile(editorLog()) == started + "WorldEditor started in " + root.string() + "\n";
    })) << readFile(editorLog());
    EXPECT_EQ(readFile(editorLog()).find("to stdout"), std::string::npos);
    // Signal 0 delivers nothing and only checks that the process exists, which the pid files
    // cannot tell.
    for (pid_t pid : editorPids()) EXPECT_EQ(::kill(pid, 0), 0) << "editor " << pid << " still runs";
}

TEST_F(MapEditorProcessTest, AnEditorThatEndsWithinASecondClosedDuringStartup) {
    const fs::path root = package("halvo-map-editor-3.2");
    shell.setAnswers({{"chooseFolder", {root.string()}}});
    // The package root is the editor's working folder, so the editor finds this file there and
    // exits with its number before writing a pid file.
    writeFile(root / "exit-code", "0");
    auto quiet = editors.LaunchMapEditor("halvo");
    ASSERT_FALSE(quiet.has_value());
    EXPECT_EQ(quiet.error().message, "Halvo Map Editor closed during startup. See Halvo/map-editors.log for details");
    // (Editors killed by an earlier test may have logged "signal: killed".)
    EXPECT_EQ(readFile(logPath()).find("exited: exit status 0"), std::string::npos) << "a clean exit is no failure";

    writeFile(root / "exit-code", "3");
    auto failed = editors.LaunchMapEditor("halvo");
    ASSERT_FALSE(failed.has_value());
    // The user sees the same message for exit codes 0 and 3; only the launcher's own log tells
    // them apart.
    EXPECT_EQ(failed.error().message, quiet.error().message);
    EXPECT_NE(readFile(logPath()).find("Halvo Map Editor exited: exit status 3"), std::string::npos);
    // Still one dialog after two failed openings: the folder is remembered even if the editor did
    // not stay up.
    EXPECT_EQ(dialogsOpened(), 1);
}

TEST_F(MapEditorProcessTest, TwoOpeningsAtOnceStartOneEditor) {
    const fs::path root = package("RSPSi-742");
    // Stored beforehand so that neither opening needs the folder dialog, for which this test sets
    // no answer.
    ASSERT_TRUE(saveMapEditorFolder(home.root() / "map-editor-folder", root).has_value());
    // std::launch::async gives each opening its own thread; deferred calls would run one after the
    // other inside get() and never meet.
    auto first = std::async(std::launch::async, [&] { return editors.LaunchMapEditor("rspsi"); });
    auto second = std::async(std::launch::async, [&] { return editors.LaunchMapEditor("halvo"); });
    std::vector<Result<bool>> results = {first.get(), second.get()};
    // Either thread may win, so the test counts the successes and does not expect a particular
    // editor.
    int started = 0;
    for (const Result<bool>& r : results) {
        if (r.has_value()) {
            EXPECT_TRUE(*r);
            ++started;
        } else {
            EXPECT_EQ(r.error().message, "a map editor is already opening");
        }
    }
    EXPECT_EQ(started, 1);
    std::this_thread::sleep_for(1s);  // an editor started late would have noted itself by now
    EXPECT_EQ(editorPids().size(), 1u);
    // The guard is free again once the opening has returned.
    EXPECT_EQ(editors.LaunchMapEditor("halvo"), true);
}

TEST_F(MapEditorProcessTest, OldAndHangingJavasArePassedOver) {
    const fs::path root = package("halvo-map-editor-3.2");
    ASSERT_TRUE(saveMapEditorFolder(home.root() / "map-editor-folder", root).has_value());
    // Sets up the candidates to be passed over: a Java in the launcher's own folder that hangs,
    // then version 11 in JAVA_HOME. Only the search path offers a usable one, with the jdk17
    // script ahead of the real Java.
    writeHangingJava(home.root() / "jre" / "bin" / "java", 5);
    writeFakeJava(home.path() / "jdk11" / "bin" / "java", "openjdk version \"11.0.2\" 2019-01-15");
    ::setenv("JAVA_HOME", (home.path() / "jdk11").c_str(), 1);
    const fs::path used = home.path() / "jdk17-used";
    // Answers -version on standard error, as Java does. Any other call leaves the marker file and
    // then execs the real Java, so the editor runs under the same pid and the marker shows which
    // candidate was used.
    writeScript(home.path() / "jdk17" / "bin" / "java",
                "if [ \"$1\" = -version ]; then echo 'openjdk version \"17.0.15\" 2025-04-15' >&2; exit 0; fi\n"
                "touch " +
                    used.string() + "\nexec " + kJava.string() + " \"$@\"\n");
    ::setenv("PATH", ((home.path() / "jdk17" / "bin").string() + ":" + kJava.parent_path().string()).c_str(), 1);

    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(editors.LaunchMapEditor("halvo"), true);
    // The lower bound shows that the hanging Java was really tried and waited for before the
    // search moved on.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 3s);
    EXPECT_TRUE(fs::exists(used)) << "the editor runs under the Java 17 found on the search path";
    EXPECT_TRUE(eventually([&] { return editorPids().size() == 1; }));

    // With only the old one, nothing starts.
    ::setenv("PATH", "/nonexistent", 1);
    // With the hanging one removed and PATH pointing nowhere, the version 11 still named by
    // JAVA_HOME is the last candidate.
    fs::remove(home.root() / "jre" / "bin" / "java");
    EXPECT_EQ(editors.LaunchMapEditor("halvo").error().message,
              "map editors require Java 17 or newer. Install Java 21 or restart Halvo Launcher to repair its Java "
              "runtime");
}

}  // namespace
}  // namespace halvo::test
