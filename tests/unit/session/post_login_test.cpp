// The post-login preparation: five rows that end with their final texts
// whether the service answers or not, and a call that always returns.
#include "session/post_login.hpp"

#include <string>
#include <vector>

#include "session_fixture.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;
using test::writeFile;

// Tests put files in the install root and script the answers first, then call run() once. Its
// events pile up in the shell's record, so a second run() without clearing that record would leave
// a final event in the middle of a row and fail the check in details().
class PostLoginTest : public test::SessionFixture {
protected:
    void run() { RunPostLoginFlow(env, slot, SessionPaths::standard()); }

    // A row's details in order; checks that only its last event is final.
    std::vector<std::string> details(const std::string& loader) const {
        // The done check is non-fatal, so the texts still come back for the caller's own
        // comparison. For three events, done has to read false, false, true. A row without events
        // skips the loop and gives an empty list.
        std::vector<std::string> out;
        const auto events = row(loader);
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i]["done"], i + 1 == events.size()) << loader << " event " << i;
            out.push_back(events[i]["detail"]);
        }
        return out;
    }
    // Used where the steps before the last two are not pinned. A shorter list comes back as it is,
    // because size() - 2 is unsigned and would wrap for one event.
    static std::vector<std::string> lastTwo(const std::vector<std::string>& all) {
        if (all.size() < 2) return all;
        return {all[all.size() - 2], all.back()};
    }
};

TEST_F(PostLoginTest, EverythingCurrentEndsEveryRowReady) {
    installJava(root() / "jre");
    // One signed release is installed, published and announced, so the record served below
    // describes the very client already on disk.
    test::SignedClient c = installClient("1.2.3.4");
    publish(c);
    const LauncherPayloadFull a = announce(c);
    // launcher_next carries 3.10, the same version app_test.cpp expects from App::Version(), which
    // is why the launcher row ends as up to date.
    serve(test::kReleaseEndpoints.service("/api/launcher"),
          Json{{"client",
                {{"version", a.Client.Version},
                 {"url", a.Client.URL},
                 {"sha256", a.Client.SHA256},
                 {"size", a.Client.Size},
                 {"manifest_url", a.Client.ManifestURL},
                 {"manifest_signature_url", a.Client.ManifestSignatureURL}}},
               {"launcher_next", {{"version", "3.10"}}},
               {"maintenance", false}}
              .dump());

    run();

    EXPECT_EQ(lastTwo(details("cleanup")), (std::vector<std::string>{"Nothing to do", "0 file(s) removed"}));
    EXPECT_EQ(details("launcher"), (std::vector<std::string>{"Checking…", "Up to date · v3.10", "Up to date · v3.10"}));
    EXPECT_EQ(lastTwo(details("jre")), (std::vector<std::string>{"Installed · Temurin 21", "Installed · Temurin 21"}));
    const auto client = details("client");
    // Stops the test here on an empty row, since front() and back() need at least one element. The
    // steps between the two are left open.
    ASSERT_FALSE(client.empty());
    EXPECT_EQ(client.front(), "Waiting for server payload");
    EXPECT_EQ(client.back(), "Ready · v1.2.3.4");
    EXPECT_EQ(details("cache"),
              (std::vector<std::string>{"Checking local cache root", "Client-managed · hydrates on launch",
                                        "Client-managed · hydrates on launch"}));
    // On success the err key has to be absent altogether; an empty string would fail here too.
    for (const Json& p : events("loader:progress")) EXPECT_FALSE(p.contains("err")) << p.dump();
    EXPECT_EQ(row("launcher").back()["title"], "Launcher update");
    EXPECT_EQ(row("cleanup").back()["title"], "Cleanup");
}

TEST_F(PostLoginTest, OfflineAndBrokenInstallsEndTheirRowsWithTheErrorAndTheCallStillReturns) {
    // No runtime (and its download fails), the service unreachable, the
    // cache path taken by a file, and three stale files to remove.
    writeFile(root() / "a.tmp", "x");
    writeFile(root() / "b.bak", "x");
    writeFile(root() / "c.download", "x");
    writeFile(root() / "game", "");
    // One handler answers each request whatever its address, so the service call and the runtime
    // download meet the same failure.
    wire.answer([](const HttpRequest&) -> Result<HttpResponse> { return fail("connection refused", true); });

    run();

    EXPECT_EQ(lastTwo(details("cleanup")),
              (std::vector<std::string>{"Done · 3 stale file(s) removed", "3 file(s) removed"}));
    EXPECT_FALSE(fs::exists(root() / "a.tmp"));

    struct Failed {
        const char* loader;
        const char* stepPrefix;  // the event before the final one
        const char* logPrefix;   // empty: not logged
    };
    for (const Failed f :
         {Failed{"launcher", "Offline — using cached version", ""}, Failed{"jre", "Install failed — ", "ensureJRE: "},
          Failed{"cache", "Cache root failed — ", "ensureCache: "}}) {
        const auto events = row(f.loader);
        // Guards the events.size() - 2 index below, which would wrap for a single event.
        ASSERT_GE(events.size(), 2u) << f.loader;
        const Json& last = events.back();
        const std::string text = last["detail"];
        EXPECT_FALSE(text.empty()) << f.loader;
        // The final event carries the error twice, as detail and as err, and both have to be the
        // same text.
        EXPECT_EQ(last["err"], text) << f.loader;
        const std::string step = events[events.size() - 2]["detail"];
        // A prefix that ends in a dash and a space is completed by the error text: "Install failed
        // — " plus the final detail. "Offline — using cached version" has its dash in the middle,
        // so it is compared whole.
        if (std::string(f.stepPrefix).ends_with("— ")) {
            EXPECT_EQ(step, f.stepPrefix + text) << f.loader;
        } else {
            EXPECT_EQ(step, f.stepPrefix) << f.loader;
        }
        // Tests the first character: an empty prefix starts with the terminating zero and skips
        // the log check.
        if (*f.logPrefix) {
            EXPECT_NE(log().find(f.logPrefix + text), std::string::npos) << f.loader;
        }
    }
    // The text given to fail() above reaches the row with nothing put around it.
    EXPECT_EQ(row("launcher").back()["detail"], "connection refused");

    // Without a release record the client is not checked at all.
    EXPECT_EQ(details("client"),
              (std::vector<std::string>{"Waiting for server payload", "Offline — using cached version", "offline"}));
    EXPECT_EQ(row("client").back()["err"], "offline");
    EXPECT_FALSE(fs::exists(root() / "Halvo.jar"));
}

}  // namespace
}  // namespace halvo
