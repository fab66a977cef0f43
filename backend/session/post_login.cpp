#include "session/post_login.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/log.hpp"
#include "release/client_install.hpp"
#include "release/progress.hpp"
#include "release/runtime.hpp"

namespace halvo {

namespace {

// One loader row: its key and title, and the events it sends.
class Row {
public:
    Row(HostSlot& context, std::string_view key, std::string_view title)
        : context_(context), key_(key), title_(title) {}

    void step(std::string_view detail, int pct) const { emitLoader(context_, key_, title_, detail, pct, false, ""); }
    void done(std::string_view detail) const { emitLoader(context_, key_, title_, detail, 100, true, ""); }
    void failed(std::string_view text) const { emitLoader(context_, key_, title_, text, 100, true, text); }
    [[nodiscard]] ProgressSink sink() const { return loaderSink(context_, std::string(key_)); }

private:
    HostSlot& context_;
    std::string_view key_;
    std::string_view title_;
};

// A loader that throws still ends its row, so the page never waits on it.
void runLoader(const Row& row, const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        logLine(fmt::format("post-login loader failed: {}", e.what()));
        row.failed(e.what());
    }
}

}  // namespace

void RunPostLoginFlow(const ReleaseEnvironment& env, HostSlot& context, const SessionPaths& paths) {
    std::error_code ignored;
    fs::create_directories(paths.installRoot, ignored);

    // The launcher loader hands the client loader exactly one item: the
    // release record, or nothing when the service could not be reached.
    std::promise<std::optional<LauncherPayloadFull>> payloadOut;
    std::future<std::optional<LauncherPayloadFull>> payloadIn = payloadOut.get_future();

    const Row cleanup(context, "cleanup", "Cleanup");
    const Row launcher(context, "launcher", "Launcher update");
    const Row jre(context, "jre", "Java runtime");
    const Row client(context, "client", "Halvo.jar");
    const Row cache(context, "cache", "Game cache");

    // Joined on leaving the scope: each loader's thread ends right after its
    // final event, so this returns once all five rows are done.
    std::array<std::jthread, 5> loaders;

    loaders[0] = std::jthread([&] {
        runLoader(cleanup, [&] {
            const int n = cleanupInstallDir(paths.installRoot, cleanup.sink());
            cleanup.step(n > 0 ? fmt::format("Done · {} stale file(s) removed", n) : "Nothing to do", 100);
            cleanup.done(fmt::format("{} file(s) removed", n));
        });
    });

    loaders[1] = std::jthread([&] {
        bool handedOver = false;
        auto handOver = [&](std::optional<LauncherPayloadFull> item) {
            handedOver = true;
            payloadOut.set_value(std::move(item));
        };
        runLoader(launcher, [&] {
            launcher.step("Checking…", 0);
            auto payload = fetchLauncherAPIFull(env);
            if (!payload) {
                launcher.step("Offline — using cached version", 100);
                launcher.failed(payload.error().message);
                handOver(std::nullopt);
                return;
            }
            // The launcher's own update is decided before sign-in; this row
            // only shows the version that runs.
            const std::string detail = "Up to date · v" + env.launcherVersion;
            launcher.step(detail, 100);
            launcher.done(detail);
            handOver(std::move(*payload));
        });
        if (!handedOver) payloadOut.set_value(std::nullopt);
    });

    loaders[2] = std::jthread([&] {
        runLoader(jre, [&] {
            if (auto ready = ensureJRE(env, paths.installRoot, paths.javaPath, jre.sink()); !ready) {
                const std::string& text = ready.error().message;
                logLine("ensureJRE: " + text);
                jre.step("Install failed — " + text, 100);
                jre.failed(text);
                return;
            }
            jre.done("Installed · Temurin 21");
        });
    });

    loaders[3] = std::jthread([&] {
        runLoader(client, [&] {
            client.step("Waiting for server payload", 0);
            const std::optional<LauncherPayloadFull> payload = payloadIn.get();
            if (!payload) {
                // Without the service the client is left as it is; Play
                // checks it before every launch.
                client.step("Offline — using cached version", 100);
                client.failed("offline");
                return;
            }
            auto ready = ensureClient(env, paths.installRoot, paths.jarPath, &*payload, client.sink());
            if (!ready) {
                const std::string& text = ready.error().message;
                logLine("ensureClient: " + text);
                client.step("Download failed — " + text, 100);
                client.failed(text);
                return;
            }
            // The version actually installed: a refused update leaves the previous one.
            client.done(clientReadyText(*ready, &*payload));
        });
    });

    loaders[4] = std::jthread([&] {
        runLoader(cache, [&] {
            cache.step("Checking local cache root", 0);
            if (auto ready = ensureCache(paths.cacheDir, cache.sink()); !ready) {
                const std::string& text = ready.error().message;
                logLine("ensureCache: " + text);
                cache.step("Cache root failed — " + text, 100);
                cache.failed(text);
                return;
            }
            // The launcher never downloads the cache; the client fills it.
            cache.done(cacheLooksPopulated(paths.cacheDir) ? "Client-managed · local cache present"
                                                           : "Client-managed · hydrates on launch");
        });
    });
}

}  // namespace halvo
