// The reference game client against the real bridge: the client contract
// from both ends, with the JVM started the way the launcher starts it
// (working folder the install root, the bridge's port and token as system
// properties). Skipped when the build has no client jars or no java.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "release/runtime.hpp"
#include "session/ipc_bridge.hpp"
#include "state/config.hpp"
#include "support/memory_token_store.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_home.hpp"
#include "unit/service/fake_transport.hpp"

namespace halvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The jar of the oldest published version, found from this test's own
// place in the build folder.
fs::path referenceJar() {
    // With an error code, a failed lookup yields an empty path instead of an exception; the loop
    // then does not run and the caller gets the empty result.
    std::error_code ec;
    // Climbs from the folder of the test program towards the root, so the test may sit at any
    // depth below the folder that holds the jars. The nearest match wins.
    for (fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path(); !dir.empty() && dir != dir.root_path();
         dir = dir.parent_path()) {
        fs::path jar = dir / "reference-client" / "1.0.0.1" / "Halvo.jar";
        if (fs::exists(jar)) return jar;
    }
    return {};
}

fs::path javaBinary() {
    // Looks in two fixed folders and ignores PATH; an empty result makes the fixture skip its
    // tests.
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        if (::access((fs::path(dir) / "java").c_str(), X_OK) == 0) return fs::path(dir) / "java";
    }
    return {};
}

// Runs the client in `root` with `env` (besides PATH) and the given system
// properties; returns its exit code, or -1 when it could not run.
int runClient(const fs::path& root, const std::vector<std::string>& properties, std::vector<std::string> env) {
    std::vector<std::string> args{javaBinary().string(), "-Xmx64m"};
    // The properties must stand before "-jar": java hands whatever follows the jar to the program
    // as its own arguments.
    args.insert(args.end(), properties.begin(), properties.end());
    args.insert(args.end(), {"-jar", referenceJar().string()});
    env.push_back("PATH=/usr/bin:/bin");  // no DISPLAY: the client runs headless
    // These lists point into the strings of `args` and `env`, so neither may change from here on.
    // Both need the closing null that `execve` expects.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // The lists are built before the fork because the bridge works on other threads meanwhile: a
    // child of a threaded process may make just simple system calls until `execve`, and allocating
    // memory could hang.
    pid_t pid = ::fork();
    if (pid == 0) {
        // Like the launcher: no console for the client's own output.
        int null = ::open("/dev/null", O_WRONLY);
        // 126 marks a failed setup and 127 a failed `execve`, both distinct from the codes the
        // tests expect. `_exit` leaves the test program's exit handlers and buffered output,
        // copied by the fork, alone.
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::chdir(root.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    // A client ended by a signal has no exit code and counts as -1 too.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class ReferenceClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves `SetUp` at once and the test body does not run, so the bridge is not
        // started either.
        if (referenceJar().empty() || javaBinary().empty()) GTEST_SKIP() << "no reference client jar or java";
        slot.set(&shell);
        config.update([](LauncherConfig& c) { c.Token = std::string(40, 't'); });
        ASSERT_TRUE(bridge.start().has_value());
        fs::create_directories(root);
    }
    std::vector<std::string> launchProperties() {
        // Each call asks for a new token, and a token serves one greeting, so every run of the
        // client needs its own call.
        auto [port, token] = *bridge.endpointForLaunch();
        return {"-Dhalvo.ipcToken=" + token, "-Dhalvo.ipcPort=" + std::to_string(port), "-Dhalvo.musicVolume=35"};
    }
    std::size_t logEvents() const {
        std::size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const auto& e : shell.events()) n += e.name == "ipc:log";
        return n;
    }
    std::vector<Json> ingested() const {
        std::vector<Json> out;
        for (const auto& r : wire.requests()) {
            const Json body = Json::parse(r.body);
            for (const auto& e : body["entries"]) out.push_back(e);
        }
        return out;
    }
    bool eventually(const std::function<bool()>& done) const {
        for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }

    TempHome home;
    // The install root is the temporary home itself, so the client's logs folder and launcher.log
    // lie side by side. It is initialised from `home` and must stay below it.
    fs::path root = home.root();
    MemoryTokenStore tokens;
    MemorySpotifyStore spotify;
    ConfigStore config{tokens, spotify};
    FakeTransport wire;
    ServiceClient client{wire, config, nullptr};
    RecordingShell shell;
    HostSlot slot;
    // Last of the data members, so it is destroyed before the client, config and slot it was
    // given.
    IPCBridge bridge{client,
                     config,
                     slot,
                     ServiceEndpoints{"https://service.test", "https://web.test", "", {}},
                     [] { return std::int64_t{1001}; },
                     quickHello()};

    // Just the hello deadline differs from the defaults, so batches leave by the normal thresholds
    // and tick.
    static IPCBridgeLimits quickHello() {
        IPCBridgeLimits limits;
        limits.helloTimeout = 300ms;
        return limits;
    }
};

TEST_F(ReferenceClientTest, KeepsTheContractWithTheLauncher) {
    // `runClient` returns after the client has exited, so its log file is complete when it is read
    // below.
    ASSERT_EQ(runClient(root, launchProperties(), {"HALVO_CLIENT_LOG_RECORDS=250"}), 0);

    const std::string session = bridge.currentSessionUUID();
    // The 4 that opens the third group marks a version 4, that is random, UUID.
    EXPECT_TRUE(std::regex_match(session, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << session;
    // Polled although the client is gone: the bridge may still be delivering what it received.
    EXPECT_TRUE(eventually([&] { return ingested().size() == 250; }));
    EXPECT_EQ(logEvents(), 250u);
    EXPECT_EQ(Json::parse(wire.last().body)["session_uuid"], session);

    const std::string firstLog = readFile(root / "logs" / "session-latest.txt");
    EXPECT_NE(firstLog.find(session), std::string::npos);
    EXPECT_NE(firstLog.find("launcher bridge connected, user 1001"), std::string::npos);
    EXPECT_NE(firstLog.find("halvo.musicVolume=35"), std::string::npos);
    EXPECT_EQ(firstLog.find("ipcToken"), std::string::npos);  // the token never reaches a log
    EXPECT_NE(firstLog.find("game cache written"), std::string::npos);
    EXPECT_TRUE(cacheLooksPopulated(root / "game"));

    // The next run keeps the cache and moves the last log aside.
    ASSERT_EQ(runClient(root, launchProperties(), {}), 0);
    // The whole text must match, so the log was moved without being altered.
    EXPECT_EQ(readFile(root / "logs" / "session-previous.txt"), firstLog);
    EXPECT_NE(readFile(root / "logs" / "session-latest.txt").find("game cache present"), std::string::npos);
    EXPECT_NE(bridge.currentSessionUUID(), session);
}

TEST_F(ReferenceClientTest, TestSwitchesFromTheInstallRootFileAndTheEnvironment) {
    // The client finds this file because `runClient` makes `root` its working folder.
    writeFile(root / "halvo-client-test.properties",
              "HALVO_CLIENT_EXIT_CODE=7\nHALVO_CLIENT_CRASH_FILE=true\nHALVO_CLIENT_LOG_RECORDS=2\n");
    EXPECT_EQ(runClient(root, launchProperties(), {}), 7);
    bool crashFile = false;
    for (const auto& entry : fs::directory_iterator(root)) {
        // The name the JVM gives its own crash reports, with the process id as the number.
        crashFile |= std::regex_match(entry.path().filename().string(), std::regex(R"(hs_err_pid\d+\.log)"));
    }
    EXPECT_TRUE(crashFile);
    // Exit code 7 must not cost any records: both still have to reach the service.
    EXPECT_TRUE(eventually([&] { return ingested().size() == 2; }));
    EXPECT_EQ(ingested().back()["level"], "ERROR");
    EXPECT_FALSE(ingested().back()["throwable"].get<std::string>().empty());

    // The environment wins over the file.
    EXPECT_EQ(runClient(root, launchProperties(), {"HALVO_CLIENT_EXIT_CODE=0"}), 0);
}

TEST_F(ReferenceClientTest, ASilentClientIsDroppedAndGoesOnWithoutTheBridge) {
    // Exit code 0 shows that losing the bridge is no error for the client.
    ASSERT_EQ(runClient(root, launchProperties(), {"HALVO_CLIENT_IPC_SILENT=1"}), 0);
    EXPECT_NE(readFile(root / "logs" / "session-latest.txt").find("silent: the launcher closed after"),
              std::string::npos);
    EXPECT_NE(readFile(home.root() / "launcher.log").find("ipc: hello read failed: i/o timeout"), std::string::npos);
    EXPECT_EQ(logEvents(), 0u);
}

}  // namespace
}  // namespace halvo::test
