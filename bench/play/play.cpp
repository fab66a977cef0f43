// Times PlayGame against a running dev service, the launcher wired as main
// wires it (the browser test shell stands in for the window). The first
// call of the post-login flow installs runtime and client; then each run
// is one PlayGame call, from the call until it returns with the Java
// process started, after which the client (told to exit at once) is waited
// for, untimed.
//
//   halvo-bench-play SERVICE_BASE WEB_BASE CA_FILE RUNS
//
// Prints "play_ms N" per run. HOME must be a scratch folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/launcher_core.hpp"
#include "shell/webshell/fake_shell.hpp"

using namespace std::chrono_literals;

namespace {

bool waitFor(halvo::EventSubscriber& events, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto text = events.next(200ms);
        if (text && halvo::Json::parse(*text)["name"] == name) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: halvo-bench-play SERVICE_BASE WEB_BASE CA_FILE RUNS\n");
        return 2;
    }
    setenv("HALVO_CLIENT_LOG_RECORDS", "0", 1);
    halvo::LauncherCore core({}, halvo::ServiceEndpoints{argv[1], argv[2], argv[3], {}});
    halvo::FakeShell shell;
    auto events = shell.subscribe();
    core.shellHooks().startup(shell);
    auto call = [&](const char* method) { return (*core.methods().find(method))(halvo::Json::array()); };

    if (!call("RunPostLoginFlow")) return 1;
    const int runs = std::atoi(argv[4]);
    for (int i = 0; i <= runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto played = call("PlayGame");
        const auto took = std::chrono::steady_clock::now() - start;
        if (!played) {
            std::fprintf(stderr, "PlayGame: %s\n", played.error().message.c_str());
            return 1;
        }
        if (!waitFor(*events, "game:stopped")) return 1;
        // The first run warms connections and caches; it is not counted.
        if (i > 0) std::printf("play_ms %.1f\n", std::chrono::duration<double, std::milli>(took).count());
        std::fflush(stdout);
    }
    core.shellHooks().shutdown();
    std::fflush(nullptr);
    std::_Exit(0);
}
