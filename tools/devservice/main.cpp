// halvo-devservice: a local HTTPS stand-in for the game's service and public
// web site, so the launcher runs and is tested with no outside network.
//
//   --port N            service port (API and test control); 0 picks a free one.
//                       Default 47801.
//   --web-port N        public web site port; 0 picks a free one. Default 47802.
//   --data DIR          folder with accounts.json (default: the source tree's seed/)
//   --cert FILE --key FILE
//                       TLS certificate and key (default: the dev server pair
//                       made at configure time)
//   --threads N         connection threads per server (default 128, at least 64)
//   --release-key DIR   the release key folder the releases are signed with
//   --clients DIR       client builds, one folder per version
//   --launcher V=FILE   a launcher build to publish as version V (repeatable;
//                       replaces the default halvo-launcher and halvo-launcher-next)
//   --signed-launcher DIR
//                       a launcher release signed elsewhere (tools/release.sh):
//                       the executable, its manifest and signature as
//                       halvo-release-signer wrote them, published unchanged
//                       (repeatable; besides the builds above)
//   --runtime FILE      the Java runtime archive served under /runtimes/
//                       (defaults of these four: what the build folder holds)
//   --mixed-port N      also listen on N (0: a free port) for TLS and plain
//                       HTTP at once (mixed_port.hpp); its address is a third
//                       line on standard output
//   --exit-on-stdin-eof stop when standard input closes (for test harnesses)
//   --verbose           one line per request on standard error
//   --world small|large the game-data world: small (the default, what the
//                       tests use) or one the size of a live game, for
//                       benchmarks (seed/staff/world-large.json)
//
// The first two lines on standard output are
//   service: https://127.0.0.1:PORT
//   web: https://127.0.0.1:PORT
// SIGTERM or SIGINT stops both servers; the exit code is then 0. Both listen
// on 127.0.0.1 only.
#include <httplib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api.hpp"
#include "base/version.hpp"
#include "control.hpp"
#include "crash_and_logs.hpp"
#include "log_ingest.hpp"
#include "mixed_port.hpp"
#include "news.hpp"
#include "releases.hpp"
#include "spotify.hpp"
#include "staff_api.hpp"
#include "support_routes.hpp"

#ifndef HALVO_DEVSERVICE_SEED_DIR
#define HALVO_DEVSERVICE_SEED_DIR "seed"
#endif
#ifndef HALVO_DEVSERVICE_CERT_DIR
#define HALVO_DEVSERVICE_CERT_DIR "certs"
#endif
#ifndef HALVO_DEVSERVICE_RELEASE_KEY_DIR
#define HALVO_DEVSERVICE_RELEASE_KEY_DIR "release-key"
#endif
#ifndef HALVO_DEVSERVICE_CLIENT_DIR
#define HALVO_DEVSERVICE_CLIENT_DIR "reference-client"
#endif
#ifndef HALVO_DEVSERVICE_BIN_DIR
#define HALVO_DEVSERVICE_BIN_DIR "bin"
#endif
#ifndef HALVO_DEVSERVICE_RUNTIME_ARCHIVE
#define HALVO_DEVSERVICE_RUNTIME_ARCHIVE "jre-linux-x64.zip"
#endif

namespace {

using namespace halvo::devservice;

struct Options {
    int port = 47801;
    int webPort = 47802;
    std::optional<int> mixedPort;
    std::filesystem::path dataDir = HALVO_DEVSERVICE_SEED_DIR;
    std::string certFile = HALVO_DEVSERVICE_CERT_DIR "/server.pem";
    std::string keyFile = HALVO_DEVSERVICE_CERT_DIR "/server.key";
    std::size_t threads = 128;
    bool exitOnStdinEof = false;
    bool verbose = false;
    WorldSize world = WorldSize::small;
    ReleaseSources releases{
        .keyDir = HALVO_DEVSERVICE_RELEASE_KEY_DIR,
        .clientDir = HALVO_DEVSERVICE_CLIENT_DIR,
        .launchers = {},
        .signedLaunchers = {},
        .runtimeArchive = HALVO_DEVSERVICE_RUNTIME_ARCHIVE,
    };
};

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr,
                 "halvo-devservice: %s\n"
                 "usage: halvo-devservice [--port N] [--web-port N] [--data DIR] [--cert FILE --key FILE]\n"
                 "                        [--threads N] [--mixed-port N] [--exit-on-stdin-eof] [--verbose]\n"
                 "                        [--world small|large]\n"
                 "                        [--release-key DIR] [--clients DIR] [--launcher VERSION=FILE]...\n"
                 "                        [--signed-launcher DIR]... [--runtime FILE]\n",
                 problem.c_str());
    std::exit(2);
}

int portNumber(const std::string& text) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0 || value > 65535) usage("not a port number: " + text);
    return static_cast<int>(value);
}

// The version after `version` ("3.10" -> "3.11"): what the build's
// halvo-launcher-next reports.
std::string nextLauncherVersion(std::string_view version) {
    auto dot = version.find('.');
    int minor = std::atoi(std::string(version.substr(dot + 1)).c_str()) + 1;
    char text[32];
    std::snprintf(text, sizeof text, "%.*s.%02d", static_cast<int>(dot), version.data(), minor);
    return text;
}

// "VERSION=FILE" of --launcher.
std::pair<std::string, std::filesystem::path> launcherBuild(const std::string& text) {
    auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0) usage("--launcher needs VERSION=FILE, not " + text);
    return {text.substr(0, equals), text.substr(equals + 1)};
}

Options parseOptions(int argc, char** argv) {
    Options options;
    std::vector<std::pair<std::string, std::filesystem::path>> launchers;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--port") options.port = portNumber(value());
        else if (arg == "--web-port") options.webPort = portNumber(value());
        else if (arg == "--mixed-port") options.mixedPort = portNumber(value());
        else if (arg == "--data") options.dataDir = value();
        else if (arg == "--cert") options.certFile = value();
        else if (arg == "--key") options.keyFile = value();
        else if (arg == "--threads") options.threads = std::max<std::size_t>(64, std::strtoul(value().c_str(), nullptr, 10));
        else if (arg == "--exit-on-stdin-eof") options.exitOnStdinEof = true;
        else if (arg == "--verbose") options.verbose = true;
        else if (arg == "--world") {
            const std::string size = value();
            if (size == "small") options.world = WorldSize::small;
            else if (size == "large") options.world = WorldSize::large;
            else usage("--world is small or large, not " + size);
        }
        else if (arg == "--release-key") options.releases.keyDir = value();
        else if (arg == "--clients") options.releases.clientDir = value();
        else if (arg == "--runtime") options.releases.runtimeArchive = value();
        else if (arg == "--launcher") launchers.push_back(launcherBuild(value()));
        else if (arg == "--signed-launcher") options.releases.signedLaunchers.emplace_back(value());
        else usage("unknown option " + arg);
    }
    const std::filesystem::path bin = HALVO_DEVSERVICE_BIN_DIR;
    const std::string current(halvo::launcherVersion());
    options.releases.launchers = !launchers.empty()
                                     ? std::move(launchers)
                                     : decltype(launchers){{current, bin / "halvo-launcher"},
                                                           {nextLauncherVersion(current), bin / "halvo-launcher-next"}};
    return options;
}

// Binds to 127.0.0.1:`port` (0: any free port); returns the port or -1.
int bindLoopback(httplib::Server& server, int port) {
    if (port == 0) return server.bind_to_any_port("127.0.0.1");
    return server.bind_to_port("127.0.0.1", port) ? port : -1;
}

void configure(httplib::SSLServer& server, Control& control, ServerRole role, const Options& options) {
    server.new_task_queue = [&control, role, threads = options.threads] {
        return new CountingTaskQueue(control, role, threads);
    };
    // httplib's default also sets SO_REUSEPORT, which lets a second copy
    // bind the same port and share its connections; a busy port must fail.
    // Accepted connections inherit TCP_NODELAY: httplib writes the headers
    // and the body separately, and Nagle's algorithm would hold the body
    // until the client's delayed ACK (some 40 ms per request on a reused
    // connection).
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    // Many requests per connection, so a client's connection reuse shows in
    // the counters.
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(10);
    server.set_payload_max_length(64u << 20);
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        send(res, Reply::error(500, "The dev service failed on this request."));
    });
    installCounters(server, control, role);
    if (options.verbose) {
        const char* name = role == ServerRole::service ? "service" : "web";
        // Paths only: query strings may carry session identifiers.
        server.set_logger([name](const httplib::Request& req, const httplib::Response& res) {
            std::fprintf(stderr, "%s: %s %s %d\n", name, req.method.c_str(), req.path.c_str(), res.status);
        });
    }
}

// Unknown paths answer with the error envelope rather than an empty 404.
void addNotFound(Routes& server) {
    auto notFound = [](const httplib::Request&, httplib::Response& res) {
        send(res, Reply::error(404, "Not found."));
    };
    server.Get(".*", notFound);
    server.Post(".*", notFound);
    server.Put(".*", notFound);
    server.Delete(".*", notFound);
    server.Patch(".*", notFound);
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parseOptions(argc, argv);

    // Signals are taken by sigwait on the main thread below; every thread
    // started from here on inherits the mask. A peer that closes early must
    // not kill the process with SIGPIPE.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto seed = loadSeedAccounts(options.dataDir);
    if (!seed) {
        std::fprintf(stderr, "halvo-devservice: %s\n", seed.error().c_str());
        return 1;
    }
    DevState state(std::move(*seed));
    Control control;

    httplib::SSLServer service(options.certFile.c_str(), options.keyFile.c_str());
    httplib::SSLServer web(options.certFile.c_str(), options.keyFile.c_str());
    if (!service.is_valid() || !web.is_valid()) {
        std::fprintf(stderr, "halvo-devservice: cannot use the TLS pair %s, %s\n", options.certFile.c_str(),
                     options.keyFile.c_str());
        return 1;
    }
    configure(service, control, ServerRole::service, options);
    configure(web, control, ServerRole::web, options);

    const int servicePort = bindLoopback(service, options.port);
    const int webPort = bindLoopback(web, options.webPort);
    if (servicePort <= 0 || webPort <= 0) {
        std::fprintf(stderr, "halvo-devservice: cannot listen on 127.0.0.1:%d\n",
                     servicePort <= 0 ? options.port : options.webPort);
        return 1;
    }
    // The mixed port relays its TLS connections to the service port (bound
    // above, so they wait in its backlog until the server runs).
    std::unique_ptr<MixedPort> mixed;
    if (options.mixedPort) {
        std::string error;
        mixed = MixedPort::start(*options.mixedPort, servicePort, control, error);
        if (!mixed) {
            std::fprintf(stderr, "halvo-devservice: %s\n", error.c_str());
            return 1;
        }
    }

    const std::string webBase = "https://127.0.0.1:" + std::to_string(webPort);
    state.with([&](ServiceData& data) { data.webBaseUrl = webBase; });
    // Release manifests name their own URLs, so they are signed once the
    // port is known.
    std::vector<std::string> warnings;
    const ReleaseCatalog catalog =
        ReleaseCatalog::publish(options.releases, "https://127.0.0.1:" + std::to_string(servicePort),
                                std::string(halvo::launcherVersion()), warnings);

    Routes serviceRoutes(service, control, ServerRole::service);
    Routes webRoutes(web, control, ServerRole::web);
    registerControl(service, state, control);
    registerReleaseControl(service, state, catalog);
    registerSignIn(serviceRoutes, state);
    registerAccount(serviceRoutes, state);
    registerDevice(serviceRoutes, state);
    registerHandoff(serviceRoutes, state);
    registerReleases(serviceRoutes, state, catalog);
    registerSupport(serviceRoutes, state);
    registerLogIngest(serviceRoutes, service, state);
    registerCrashAndLogUpload(serviceRoutes, service, state);
    registerSpotify(serviceRoutes, service, state);
    // The staff tools' game-data world; without its seed the rest still runs.
    if (auto staff = registerStaff(serviceRoutes, service, state, options.dataDir, options.world); !staff) warnings.push_back(staff.error());
    // Before the web site, whose own catch-all page answers every other path.
    registerNews(serviceRoutes, webRoutes, service, state, "https://127.0.0.1:" + std::to_string(servicePort),
                 options.dataDir, warnings);
    registerMapPage(webRoutes);
    registerWebSite(webRoutes, state);
    // Last: httplib takes the first pattern that matches.
    addNotFound(serviceRoutes);
    addNotFound(webRoutes);

    // A server that stops on its own (it should not) ends the process too.
    auto listen = [](httplib::Server& server) {
        return std::thread([&server] {
            server.listen_after_bind();
            kill(getpid(), SIGUSR1);
        });
    };
    std::thread serviceThread = listen(service);
    std::thread webThread = listen(web);
    // The contract lines promise a server that accepts; stop() before the
    // loop runs would also be lost.
    for (int i = 0; i < 500 && !(service.is_running() && web.is_running()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::printf("service: https://127.0.0.1:%d\nweb: %s\n", servicePort, webBase.c_str());
    if (mixed) std::printf("mixed: 127.0.0.1:%d\n", mixed->port());
    std::fflush(stdout);
    // After the address lines, which scripts that merge both streams read first.
    for (const auto& warning : warnings) std::fprintf(stderr, "halvo-devservice: %s\n", warning.c_str());
    if (options.exitOnStdinEof) {
        std::thread([] {
            char buffer[256];
            while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
            }
            kill(getpid(), SIGTERM);
        }).detach();
    }

    int signal = 0;
    sigwait(&signals, &signal);

    control.stop();
    if (mixed) mixed->stop();
    service.stop();
    web.stop();
    // Idle keep-alive connections would otherwise hold their threads until
    // they time out.
    shutdownConnections(servicePort);
    shutdownConnections(webPort);
    serviceThread.join();
    webThread.join();
    return signal == SIGUSR1 ? 1 : 0;
}
