// Releases against the dev service over TLS: the launcher's status and its
// update check, the signed client followed through the service's
// announcements, and the Java runtime from its published archive.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher_fixture.hpp"
#include "release/client_install.hpp"
#include "release/runtime.hpp"

namespace halvo::test {
namespace {

namespace fs = std::filesystem;

// Checks how the launcher reacts to what the service announces and publishes: the update notice,
// the signed client and the Java runtime. Tests change the announcement or plant a fault, run the
// launcher's own release functions, and then look at the files on disk, the service's request
// counts and the progress reports. The reports pass through a sink into one list shared within the
// fixture, so it has to be cleared before a run whose first or last entry is checked.
struct Report {
    std::string title, detail;
    int pct;
};

// Works on the launcher's real release environment and install directory, so the helpers exercise
// the same checks as the launcher and differ only in where progress goes.
class ReleaseTest : public IntegrationTest {
protected:
    const ReleaseEnvironment& env() { return launcher->release->environment(); }
    void announce(const Json& settings) { dev().control("POST", "/_dev/launcher", settings); }
    // Keeps the service's order, which the tests rely on: a later index is a newer release, and
    // the last is the one announced by default.
    std::vector<std::string> clientVersions() {
        std::vector<std::string> out;
        const Json published = dev().control("GET", "/_dev/releases");
        for (const auto& c : published["clients"]) out.push_back(c["version"]);
        return out;
    }
    // One full round as the launcher would do it: fetch the announcement, then install or keep the
    // client it names. A failed fetch is returned as the error before anything is installed.
    Result<InstalledClient> ensureAnnouncedClient() {
        reports.clear();
        auto announcement = fetchLauncherAPIFull(env());
        if (!announcement) return std::unexpected(announcement.error());
        return ensureClient(env(), installRoot(), clientJarPath(), &*announcement, sink());
    }
    // Verifies the bundle again from disk instead of trusting version.txt. On failure the reason
    // becomes part of the string, so a version comparison prints why it failed.
    std::string installedClient() {
        auto bundle = readTrustedClientBundle(env(), installRoot());
        return bundle ? bundle->release.Manifest.Version : "unverified: " + bundle.error().message;
    }
    ProgressSink sink() {
        // The views are copied into strings because they need not outlive the callback.
        return [this](std::string_view t, std::string_view d, int p) {
            reports.push_back({std::string(t), std::string(d), p});
        };
    }
    std::string log() { return readFile(home.root() / "launcher.log"); }

    std::vector<Report> reports;
};

TEST_F(ReleaseTest, UpdateCheckAndStatusFollowTheAnnouncement) {
    Json none = launcher->call("CheckForUpdate").value();
    EXPECT_EQ(none["current_version"], "3.10");
    EXPECT_EQ(none["server_version"], "3.10");
    EXPECT_EQ(none["needs_update"], false);
    EXPECT_EQ(none["maintenance"], false);

    announce({{"launcher_version", "3.11"}, {"maintenance", true}, {"maintenance_message", "Back at 18:00"},
              {"motd", "Double drops"}});
    Json update = launcher->call("CheckForUpdate").value();
    EXPECT_EQ(update["server_version"], "3.11");
    EXPECT_EQ(update["needs_update"], true);
    EXPECT_EQ(update["maintenance_message"], "Back at 18:00");
    // The 3.11 build exists only where the window is built.
    const Json published = dev().control("GET", "/_dev/releases");
    bool nextPublished = false;
    for (const auto& l : published["launchers"]) nextPublished = nextPublished || l["version"] == "3.11";
    if (nextPublished) {
        EXPECT_EQ(update["download_url"], dev().serviceBase() + "/launcher-releases/3.11/Halvo-Veverovo-Diro.exe");
        EXPECT_GT(update["download_size"].get<std::int64_t>(), 0);
    }

    Json status = launcher->call("GetLauncherStatus").value();
    EXPECT_EQ(status["version"], "3.10");
    EXPECT_EQ(status["needs_update"], true);
    EXPECT_EQ(status["maintenance"], true);
    EXPECT_EQ(status["maintenance_text"], "Back at 18:00");
    EXPECT_EQ(status["motd"], "Double drops");
    EXPECT_EQ(status["android_url"], dev().serviceBase() + "/Halvo.apk");
    EXPECT_EQ(status["client_version"], clientVersions().back());
    EXPECT_GT(status["client_size"].get<std::int64_t>(), 0);

    // The service out of order: the status still names this launcher.
    dev().fault({{"path", "/api/launcher"}, {"count", 2}, {"status", 503}, {"envelope", {{"error", "down"}}}});
    Json fallback = launcher->call("GetLauncherStatus").value();
    // The comparison is exact, so client_version and client_size, present in the normal status,
    // must be missing here.
    EXPECT_EQ(fallback, Json({{"version", "3.10"},
                              {"needs_update", false},
                              {"maintenance", false},
                              {"maintenance_text", ""},
                              {"motd", ""},
                              {"android_url", dev().serviceBase() + "/Halvo.apk"}}));
    dev().fault({{"path", "/api/launcher"}, {"status", 503}, {"envelope", {{"error", "down"}}}});
    // The update check has no fallback; it passes the failure on, unlike the status above.
    EXPECT_FALSE(launcher->call("CheckForUpdate"));
}

TEST_F(ReleaseTest, TheClientFollowsSignedAnnouncementsOnly) {
    const auto versions = clientVersions();
    // Three releases are needed to start from the middle one, upgrade to the next and then try to
    // go back to the oldest.
    ASSERT_GE(versions.size(), 3u);
    announce({{"client_version", versions[1]}});
    auto first = ensureAnnouncedClient();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(installedClient(), versions[1]);
    EXPECT_EQ(reports.back().detail, "Ready · verified v" + versions[1]);
    EXPECT_EQ(readFile(installRoot() / "version.txt"), versions[1]);

    // The same release again: nothing is downloaded.
    const int downloads = dev().requests("/client-releases/" + versions[1] + "/artifacts/Halvo.jar");
    ASSERT_TRUE(ensureAnnouncedClient());
    EXPECT_EQ(dev().requests("/client-releases/" + versions[1] + "/artifacts/Halvo.jar"), downloads);

    announce({{"client_version", versions[2]}});
    auto upgrade = ensureAnnouncedClient();
    ASSERT_TRUE(upgrade) << upgrade.error().message;
    EXPECT_EQ(installedClient(), versions[2]);
    EXPECT_EQ(reports.front().title, "Update available");
    // An upgrade keeps the replaced client, and the copy must pass the same verification as the
    // installed one.
    auto recovery = readTrustedClientBundle(env(), installRoot() / "client-recovery");
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->release.Manifest.Version, versions[1]);

    announce({{"client_version", versions[0]}});
    // A rollback is an error even though the older release is properly signed; the installed
    // client stays untouched.
    EXPECT_EQ(ensureAnnouncedClient().error().message,
              "signed client rollback refused: v" + versions[2] + " -> v" + versions[0]);
    EXPECT_EQ(installedClient(), versions[2]);

    // An announcement that disagrees with the signed manifest is not
    // followed; the verified client stays in use.
    announce({{"client_version", versions[2]}, {"overrides", {{"client", {{"size", 1}}}}}});
    ASSERT_TRUE(ensureAnnouncedClient());
    EXPECT_NE(log().find("signed release refresh unavailable; using last verified client: launcher API differs from "
                         "the signed desktop release"),
              std::string::npos);
    EXPECT_EQ(installedClient(), versions[2]);
}

TEST_F(ReleaseTest, TheJavaRuntimeComesFromThePinnedArchive) {
    // A body that is not the pinned archive is refused and deleted.
    dev().fault({{"path", "/runtimes/jre-linux-x64.zip"}, {"status", 200}, {"body", "not a zip"}});
    auto refused = ensureJRE(env(), installRoot(), javaBinPath(), sink());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("downloaded artifact size mismatch: got 9 bytes, want "))
        << refused.error().message;
    EXPECT_FALSE(fs::exists(installRoot() / "jre-linux-x64.zip"));
    EXPECT_FALSE(fs::exists(installRoot() / "jre"));

    // A redirect on the archive is followed: the pins protect it.
    dev().fault({{"path", "/runtimes/jre-linux-x64.zip"}, {"redirect", "/runtimes/jre-linux-x64.zip"}});
    reports.clear();
    auto installed = ensureJRE(env(), installRoot(), javaBinPath(), sink());
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_TRUE(jreLooksValid(installRoot() / "jre"));
    // The archive is just a means to the install and is removed after success too.
    EXPECT_FALSE(fs::exists(installRoot() / "jre-linux-x64.zip"));
    EXPECT_EQ(reports.back().detail, "Installed · Temurin 21");
    EXPECT_EQ(detectJRE(), "Temurin 21 (bundled)");
    // The output is discarded in the shell; the exit status alone decides whether the runtime
    // works.
    const std::string command = javaBinPath().string() + " -version >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "the installed runtime starts";

    const int downloads = dev().requests("/runtimes/jre-linux-x64.zip");
    reports.clear();
    ASSERT_TRUE(ensureJRE(env(), installRoot(), javaBinPath(), sink()));
    EXPECT_EQ(dev().requests("/runtimes/jre-linux-x64.zip"), downloads);
    // With a valid runtime in place there are no download steps to report, so a single report is
    // left.
    EXPECT_EQ(reports.size(), 1u);
}

}  // namespace
}  // namespace halvo::test
