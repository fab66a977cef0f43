// The launcher's status and its own update: the announcement request, the
// update check, the attempts window, every refusal of doSelfUpdate, a signed
// update from download to the swap, and the swap script run for real.
#include "release/self_update.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "release_fixture.hpp"
#include "shell/webshell/fake_shell.hpp"

// Drives LauncherUpdates against canned HTTP replies and compares what it returns with what it
// leaves behind: progress events, log lines, the attempts file, staged binaries and swap scripts.
// The SelfUpdate fixture replaces the clock, the sleeps, the executable path, the script start and
// the process exit with hooks that record the call or return a value the test controls. A test
// usually serves an announcement or signed manifest, calls one method, then reads the recorded
// state. Only the last test spawns real processes, to run the generated shell script end to end.
extern char** environ;

namespace halvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kReleaseEndpoints;
using test::readFile;
using test::sha256Hex;
using test::writeFile;
using Clock = std::chrono::system_clock;

// One "update:progress" payload. The defaulted equality lets whole event lists be compared in
// order.
struct Progress {
    int pct;
    std::string title;
    std::string detail;
    bool operator==(const Progress&) const = default;
};

// GoogleTest uses this to print readable values when a comparison fails, instead of a dump of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Progress& p) {
    return out << "(" << p.pct << ", " << p.title << ", " << p.detail << ")";
}

// Permission bits, including setuid, setgid and sticky, with the file type masked off.
mode_t modeOf(const fs::path& path) {
    // Zeroed first, so a path that cannot be read by stat yields mode 0 and fails the comparison
    // instead of returning stack garbage.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// 2026-01-01T00:00:00.123456789Z
const Clock::time_point kStart =
    Clock::time_point(std::chrono::duration_cast<Clock::duration>(1767225600s + 123456789ns));

// Each test gets its own home folder, fake shell and LauncherUpdates. Nothing here sleeps, exits
// or replaces the executable for real, because those steps end in the hooks below.
class SelfUpdate : public test::ReleaseFixture {
protected:
    void SetUp() override {
        ReleaseFixture::SetUp();
        // A fixed zone with a half-hour offset, so written times are exact.
        if (const char* tz = std::getenv("TZ")) previousTZ = tz;
        // POSIX counts offsets westwards, so -05:30 means five and a half hours ahead of UTC:
        // kStart is written as 05:30:00+05:30. The old value was copied into a string above
        // because setenv may invalidate the pointer getenv gave.
        setenv("TZ", "XST-05:30", 1);
        // Makes the C library read TZ again; without it local times could still use the old zone.
        // TearDown does the same after restoring the variable.
        tzset();
        slot.set(&shell);
        // Subscribed before the test acts, so the first progress event is already caught.
        events = shell.subscribe();
        writeFile(exe, "old launcher");
        fs::permissions(exe, static_cast<fs::perms>(0755));
        fs::create_directories(tmp);
    }
    // TZ belongs to the whole process, so it is put back, or removed if it was not set, to keep
    // later tests independent of this fixture.
    void TearDown() override {
        if (previousTZ)
            setenv("TZ", previousTZ->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // The lambdas capture the fixture, so changes a test makes to `now`, `exe` or `startResult`
    // later take effect on the next call. tempDir is the exception: its value is taken when
    // hooks() runs.
    SelfUpdateHooks hooks() {
        SelfUpdateHooks h;
        h.now = [this] { return now; };
        // Records the requested pause and returns at once, so tests can check the exact delays
        // without waiting for them.
        h.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d.count()); };
        h.executablePath = [this]() -> Result<fs::path> { return exe; };
        // Only notes the script path and never runs it, which is why the executable still holds
        // "old launcher" after a successful update.
        h.startScript = [this](const fs::path& script) -> Result<void> {
            scripts.push_back(script);
            return startResult;
        };
        // Counts instead of exiting. Control therefore returns to doSelfUpdate, and the test can
        // inspect what was done before the exit.
        h.endProcess = [this] { ++ended; };
        h.tempDir = tmp;
        return h;
    }

    // Every "update:progress" event sent so far.
    std::vector<Progress> progress() {
        std::vector<Progress> out;
        // Drains the queue without waiting and drops other events. A second call returns only what
        // was sent since the first, so keep the result if it is needed more than once.
        while (auto text = events->next(0ms)) {
            Json event = Json::parse(*text);
            if (event["name"] != "update:progress") continue;
            const Json& p = event["payload"];
            // Exactly pct, title and detail: an extra field in the payload fails here even though
            // the struct could not hold it.
            EXPECT_EQ(p.size(), 3u) << p.dump();
            out.push_back({p["pct"].get<int>(), p["title"].get<std::string>(), p["detail"].get<std::string>()});
        }
        return out;
    }

    void announce(const std::string& body) { serve(kReleaseEndpoints.service("/api/launcher"), body); }

    // A launcher build published under 3.11 with a signed manifest; `edit`
    // changes the manifest before it is signed.
    void publishLauncher(const std::string& bytes, const std::function<void(Json&)>& edit = {}) {
        Json manifest{{"schema", 2},
                      {"product", "Halvo Launcher"},
                      {"version", "3.11"},
                      {"source_revision", std::string(40, 'b')},
                      {"key_id", key.keyId()},
                      {"artifact",
                       {{"filename", "Halvo-Veverovo-Diro.exe"},
                        {"url", launcherURL},
                        {"size", bytes.size()},
                        {"sha256", sha256Hex(bytes)}}},
                      {"released_at", "2026-01-01T00:00:00Z"},
                      {"distribution_signature",
                       {{"type", "Ed25519"}, {"signature", "Halvo-Veverovo-Diro.exe.release.json.ed25519"}}},
                      {"trusted_keys", Json::array({key.record()})}};
        // Edits come before serialising and signing, so a changed manifest still has a valid
        // signature and reaches the checks behind the signature check.
        if (edit) edit(manifest);
        // The signature covers exact bytes, so the same canonical text is both served and signed.
        // Serialising it twice would risk a mismatch.
        const std::string text = *canonicalJSON(manifest.dump());
        serve(launcherURL, bytes);
        serve(launcherURL + ".release.json", text);
        // Signed for the launcher manifest context and served next to the manifest, under the
        // manifest's own name plus ".ed25519".
        serve(launcherURL + ".release.json.ed25519", key.sign(SigningContext::LauncherManifest, text));
    }

    // Announces the hash and size of `bytes`, not of whatever is being served, so a test can serve
    // something else and provoke a mismatch.
    Result<void> update(const std::string& bytes) {
        return updates.doSelfUpdate("3.11", launcherURL, sha256Hex(bytes), static_cast<std::int64_t>(bytes.size()));
    }

    fs::path root() const { return home.root(); }
    std::string log() const { return readFile(root() / "launcher.log"); }
    fs::path attempts() const { return root() / "veverovo-diro-update-attempts.json"; }

    std::optional<std::string> previousTZ;
    FakeShell shell;
    HostSlot slot;
    std::shared_ptr<EventSubscriber> events;
    fs::path exe = home.path() / "opt" / "halvo-launcher";
    fs::path tmp = home.path() / "tmp";
    const std::string launcherURL = kReleaseEndpoints.service("/launcher-releases/3.11/Halvo-Veverovo-Diro.exe");
    Clock::time_point now = kStart;
    std::vector<long long> sleeps;
    std::vector<fs::path> scripts;
    // Left alone, the script start succeeds; a test assigns a failure to see how the update
    // reports it.
    Result<void> startResult;
    int ended = 0;
    // Must stay the last member. Members are initialised in declaration order, and this one reads
    // slot and, through hooks(), tmp. It is built before SetUp runs, so the slot has no shell yet
    // at that point.
    LauncherUpdates updates{env, slot, home.root(), hooks()};
};

TEST(LauncherVersionTest, NewerOnlyBetweenValidVersions) {
    struct Case {
        const char* current;
        const char* announced;
        bool newer;
    };
    // Both sides must have the shape N.NN: "3.9", "3.10.1", "v3.11" and an empty string never
    // count as newer, and a malformed current version such as "3.1" blocks the update too. "10.00"
    // beats "3.10" because the parts are compared as numbers; as text it would sort lower.
    const Case cases[] = {
        {"3.10", "3.11", true}, {"3.10", "4.00", true},   {"3.10", "3.10", false}, {"3.10", "3.09", false},
        {"3.10", "3.9", false}, {"3.10", "2.99", false},  {"3.10", "", false},     {"3.10", "3.10.1", false},
        {"3.1", "3.11", false}, {"3.10", "v3.11", false}, {"3.10", "10.00", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launcherReleaseIsNewer(c.current, c.announced), c.newer) << c.current << " -> " << c.announced;
}

TEST(LauncherVersionTest, DurationsAsTheLogWritesThem) {
    // Leading zero units are dropped but inner ones are kept: 600s gives "10m0s" and 3605s gives
    // "1h0m5s". A negative value, possible when the clock goes back, keeps its sign.
    const std::pair<std::chrono::seconds, const char*> cases[] = {
        {0s, "0s"}, {45s, "45s"}, {90s, "1m30s"}, {600s, "10m0s"}, {3605s, "1h0m5s"}, {-5s, "-5s"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(formatDuration(d), text);
}

TEST_F(SelfUpdate, TheAnnouncementRequestAndItsFailures) {
    announce(R"({"launcher_next":{"version":"3.11","url":"u","sha256":"s","size":5},"maintenance":true,)"
             R"("maintenance_message":"back soon","motd":"ignored"})");
    auto payload = updates.fetchLauncherAPI();
    ASSERT_TRUE(payload) << payload.error().message;
    EXPECT_EQ(payload->LauncherNext.Version, "3.11");
    EXPECT_EQ(payload->LauncherNext.Size, 5);
    EXPECT_TRUE(payload->Maintenance);
    EXPECT_EQ(payload->MaintMsg, "back soon");
    const HttpRequest request = wire.last();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "https://releases.test/api/launcher");
    EXPECT_EQ(request.headers.get("Accept"), "application/json");
    EXPECT_EQ(request.headers.get("User-Agent"), launcherUserAgent());
    EXPECT_EQ(request.timeout, 30s);
    // The transport may follow redirects, yet a redirected answer is still refused: the first case
    // below shows that the final URL of the response is what gets checked.
    EXPECT_EQ(request.redirects, RedirectPolicy::Follow);

    struct Case {
        const char* name;
        test::FakeTransport::Handler handler;
        std::string error;
    };
    const Case cases[] = {
        {"redirected",
         [](const HttpRequest&) -> Result<HttpResponse> {
             // A good status and a valid body, so only the changed final URL can cause the
             // refusal.
             HttpResponse r = test::reply(200, "{}");
             r.url = "https://elsewhere.test/api/launcher";
             return r;
         },
         "launcher API redirects are not permitted"},
        {"too long",
         [](const HttpRequest&) -> Result<HttpResponse> { return test::reply(200, std::string(kOneMiB + 1, ' ')); },
         "response body exceeds 1048576 bytes"},
        {"status", [](const HttpRequest&) -> Result<HttpResponse> { return test::reply(503, "busy"); },
         "api status 503"},
        {"status and broken body",
         [](const HttpRequest&) -> Result<HttpResponse> {
             // With both a bad status and a read error, the status comes first and the read error
             // is appended. A read error under status 200 is reported alone, as the next case
             // shows.
             HttpResponse r = test::reply(502);
             r.readError = Error{"connection reset"};
             return r;
         },
         "api status 502: connection reset"},
        {"broken body",
         [](const HttpRequest&) -> Result<HttpResponse> {
             HttpResponse r = test::reply(200, "{");
             r.readError = Error{"connection reset"};
             return r;
         },
         "connection reset"},
        {"transport", [](const HttpRequest&) -> Result<HttpResponse> { return fail("dial tcp: refused"); },
         "dial tcp: refused"},
    };
    for (const auto& c : cases) {
        wire.answer(c.handler);
        auto failed = updates.fetchLauncherAPI();
        ASSERT_FALSE(failed) << c.name;
        EXPECT_EQ(failed.error().message, c.error) << c.name;
    }
    // Valid JSON, but the announcement must be an object, so an array is an error and not an empty
    // announcement.
    wire.answer(200, "[1,2]");
    EXPECT_FALSE(updates.fetchLauncherAPI()) << "not an object";
}

TEST_F(SelfUpdate, CheckForUpdateAndTheAttemptsFile) {
    // 05:30 at +05:30 is midnight UTC, a fraction of a second before kStart, so this record is
    // recent when the check runs.
    writeFile(attempts(), R"({"target_version":"3.11","count":2,"first_attempt_at":"2026-01-01T05:30:00+05:30"})");
    announce(R"({"launcher_next":{"version":"3.11","url":"https://x/y","sha256":"ab","size":77},"maintenance":true,)"
             R"("maintenance_message":"later"})");
    auto newer = updates.CheckForUpdate();
    ASSERT_TRUE(newer) << newer.error().message;
    // Whole-object comparison also pins which keys are present. The second check below has no
    // message or download, and those keys are left out instead of being written empty.
    EXPECT_EQ(toJson(*newer), Json::parse(R"({"current_version":"3.10","server_version":"3.11","needs_update":true,)"
                                          R"("maintenance":true,"maintenance_message":"later",)"
                                          R"("download_url":"https://x/y","download_size":77})"));
    EXPECT_TRUE(fs::exists(attempts())) << "an update is still pending";

    announce(R"({"launcher_next":{"version":"3.10"}})");
    auto same = updates.CheckForUpdate();
    ASSERT_TRUE(same);
    EXPECT_EQ(toJson(*same), Json::parse(R"({"current_version":"3.10","server_version":"3.10","needs_update":false,)"
                                         R"("maintenance":false})"));
    // Seeing that the announced version is already running clears the count, so a later update
    // starts from attempt 1.
    EXPECT_FALSE(fs::exists(attempts()));

    // The same version as the running one is refused even with a well-formed URL and hash: the
    // version must strictly increase.
    auto refused = updates.doSelfUpdate(
        "3.10", kReleaseEndpoints.service("/launcher-releases/3.10/Halvo-Veverovo-Diro.exe"), std::string(64, 'a'), 10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "launcher release version is not a monotonic upgrade");

    serve(kReleaseEndpoints.service("/api/launcher"), "down", 500);
    auto down = updates.CheckForUpdate();
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().message, "api status 500");
}

TEST_F(SelfUpdate, LauncherStatusFromTheFullOrSlimAnnouncementOrDefaults) {
    const Json defaults =
        Json::parse(R"({"version":"3.10","needs_update":false,"maintenance":false,)"
                    R"("maintenance_text":"","motd":"","android_url":"https://releases.test/Halvo.apk"})");
    // Status has no failure result. When the request fails it falls back to these defaults,
    // whereas CheckForUpdate returns an error for the same condition, as the end of this test
    // shows.
    EXPECT_EQ(toJson(updates.GetLauncherStatus()), defaults) << "nothing served";

    announce(R"({"client":{"version":"1.2.3.4","size":4096},"launcher_next":{"version":"4.00"},)"
             R"("maintenance":true,"maintenance_message":"m","motd":"hello"})");
    EXPECT_EQ(toJson(updates.GetLauncherStatus()),
              Json::parse(R"({"version":"3.10","needs_update":true,"maintenance":true,"maintenance_text":"m",)"
                          R"("motd":"hello","android_url":"https://releases.test/Halvo.apk",)"
                          R"("client_version":"1.2.3.4","client_size":4096})"));

    // A client record the full reading cannot decode: the slim one still
    // gives the launcher's own state.
    announce(R"({"client":5,"launcher_next":{"version":"3.11"},"maintenance":true,"maintenance_message":"m",)"
             R"("motd":"hello"})");
    // The slim reading keeps version and maintenance state but loses the message of the day, hence
    // the empty motd although "hello" was served.
    EXPECT_EQ(toJson(updates.GetLauncherStatus()),
              Json::parse(R"({"version":"3.10","needs_update":true,"maintenance":true,"maintenance_text":"m",)"
                          R"("motd":"","android_url":"https://releases.test/Halvo.apk"})"));

    wire.answer([](const HttpRequest&) -> Result<HttpResponse> { return fail("connection refused"); });
    EXPECT_EQ(toJson(updates.GetLauncherStatus()), defaults);
    EXPECT_FALSE(updates.CheckForUpdate());
}

TEST_F(SelfUpdate, AttemptsWindow) {
    struct Step {
        std::chrono::seconds at;  // after kStart
        const char* target;
        int count;
        bool refuse;
    };
    // The window is 600 seconds from the first attempt, inclusive, and the fifth attempt in it is
    // the first refused. For 3.12 the window opens at 602s: 1202s is exactly 600 later and counts
    // as 3, while 1203s is past it and starts again at 1. At 500s the elapsed time is -102s, which
    // still counts as inside.
    const Step steps[] = {
        {0s, "3.11", 1, false},    {10s, "3.11", 2, false},   {20s, "3.11", 3, false},  {30s, "3.11", 4, false},
        {90s, "3.11", 5, true},    {100s, "3.11", 6, true},   {601s, "3.11", 1, false},  // a new window
        {602s, "3.12", 1, false},                                                        // another target
        {500s, "3.12", 2, false},  // the clock went back: still inside
        {1202s, "3.12", 3, false}, {1203s, "3.12", 1, false},
    };
    for (const auto& s : steps) {
        now = kStart + s.at;
        // Each call saves its result, so the steps build on one another and their order matters.
        auto [count, refuse] = updates.recordUpdateAttempt("3.10", s.target);
        EXPECT_EQ(count, s.count) << s.at.count() << "s " << s.target;
        EXPECT_EQ(refuse, s.refuse) << s.at.count() << "s " << s.target;
    }
    // The fifth attempt falls 90s after the first, written 1m30s, and the start time appears in
    // local time without its fraction.
    EXPECT_NE(log().find("self-update LOOP DETECTED: 5 attempts at v3.10→v3.11 within 1m30s "
                         "(started 2026-01-01T05:30:00+05:30)"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("self-update LOOP DETECTED: 6 attempts"), std::string::npos);
}

TEST_F(SelfUpdate, TheAttemptsFileFormatAndUnreadableFiles) {
    updates.saveUpdateAttempts({"3.11", 3, kStart});
    // Compared as text, so key order, indentation, the nanosecond fraction, the local offset and
    // the lack of a final newline are all part of the format.
    EXPECT_EQ(readFile(attempts()),
              "{\n"
              "  \"target_version\": \"3.11\",\n"
              "  \"count\": 3,\n"
              "  \"first_attempt_at\": \"2026-01-01T05:30:00.123456789+05:30\"\n"
              "}");
    EXPECT_EQ(modeOf(attempts()) & 0777, 0644u);
    auto loaded = updates.loadUpdateAttempts();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->TargetVersion, "3.11");
    EXPECT_EQ(loaded->Count, 3);
    EXPECT_EQ(loaded->FirstAttemptAt, kStart);

    // A time in UTC with a shorter fraction must load as well: ten and a half seconds past
    // midnight.
    writeFile(attempts(), R"({"target_version":"3.11","count":1,"first_attempt_at":"2026-01-01T00:00:10.5Z"})");
    ASSERT_TRUE(updates.loadUpdateAttempts());
    EXPECT_EQ(updates.loadUpdateAttempts()->FirstAttemptAt, Clock::time_point(1767225610s + 500ms));

    for (const char* text : {"not json", R"({"count":"2"})", R"({"first_attempt_at":"yesterday"})", "[]"}) {
        // Written afresh for each text, because recordUpdateAttempt replaces the unreadable file
        // with a valid one.
        writeFile(attempts(), text);
        EXPECT_FALSE(updates.loadUpdateAttempts()) << text;
        // An unreadable file counts as no earlier attempts, so the count starts at 1 and the
        // update is allowed; a damaged file cannot block updates.
        EXPECT_EQ(updates.recordUpdateAttempt("3.10", "3.11"), std::make_pair(1, false)) << text;
    }
    updates.resetUpdateAttempts();
    EXPECT_FALSE(fs::exists(attempts()));
}

TEST_F(SelfUpdate, TheAttemptsFileIsReplacedWholeNeverWrittenThrough) {
    // Whatever stands at the attempts path (here a link to another file) is
    // replaced by a complete new file; what it pointed at stays as it was.
    const fs::path other = attempts().parent_path() / "other.txt";
    writeFile(other, "someone else's file");
    fs::create_symlink(other, attempts());
    updates.saveUpdateAttempts({"3.11", 2, kStart});
    EXPECT_EQ(readFile(other), "someone else's file");
    // symlink_status does not follow links, so a link still standing at the path would fail here
    // even if its target were a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(attempts())));
    EXPECT_EQ(updates.loadUpdateAttempts().value().Count, 2);
    EXPECT_EQ(modeOf(attempts()) & 0777, 0644u);
}

TEST_F(SelfUpdate, RefusesUnverifiableAnnouncementsBeforeAnyAttempt) {
    const std::string sha(64, 'a');
    struct Case {
        std::string version;
        std::string url;
        std::string sha256;
        std::int64_t size;
        std::string error;
    };
    const std::string incomplete = "launcher release metadata is incomplete; refusing an unverified update";
    // Each row breaks one thing: no size, a hash of 63 or 65 characters, a version that is not
    // newer, or a URL that does not fit. launcherURL names 3.11, so announcing 3.12 with it fails,
    // as do plain http and an added query string.
    const Case cases[] = {
        {"3.11", launcherURL, sha, 0, incomplete},
        {"3.11", launcherURL, sha.substr(1), 10, incomplete},
        {"3.11", launcherURL, sha + "a", 10, incomplete},
        {"3.10", launcherURL, sha, 10, "launcher release version is not a monotonic upgrade"},
        {"3.9", launcherURL, sha, 10, "launcher release version is not a monotonic upgrade"},
        {"3.12", launcherURL, sha, 10, "launcher release URL is not immutable or trusted"},
        {"3.11", "http://releases.test/launcher-releases/3.11/Halvo-Veverovo-Diro.exe", sha, 10,
         "launcher release URL is not immutable or trusted"},
        {"3.11", launcherURL + "?x=1", sha, 10, "launcher release URL is not immutable or trusted"},
    };
    for (const auto& c : cases) {
        auto refused = updates.doSelfUpdate(c.version, c.url, c.sha256, c.size);
        ASSERT_FALSE(refused) << c.version << " " << c.url;
        EXPECT_EQ(refused.error().message, c.error) << c.version << " " << c.url;
    }
    // These checks run before the attempt is recorded, before any event is sent and before any
    // request, so a bad announcement cannot use up attempts.
    EXPECT_FALSE(fs::exists(attempts()));
    EXPECT_EQ(progress(), std::vector<Progress>{});
    EXPECT_EQ(wire.count(), 0u);
}

TEST_F(SelfUpdate, TheFifthAttemptInTheWindowIsSkipped) {
    // Four attempts are stored, the first 30 seconds ago, so the call below becomes number 5 and
    // hits the limit.
    updates.saveUpdateAttempts({"3.11", 4, kStart - 30s});
    auto skipped = updates.doSelfUpdate("3.11", launcherURL, std::string(64, 'a'), 10);
    const std::string text = "self-update aborted after 5 attempts at v3.10→v3.11; continuing at current version";
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().message, text);
    EXPECT_EQ(progress(),
              (std::vector<Progress>{{0, "Update skipped", "Too many retries — continuing with current version"}}));
    // The one pause follows the skip message. Nothing is requested from the network.
    EXPECT_EQ(sleeps, std::vector<long long>{1200});
    EXPECT_NE(log().find(text), std::string::npos);
    EXPECT_EQ(wire.count(), 0u);
}

TEST_F(SelfUpdate, AnExecutableThisUserCannotReplaceIsLeftToThePackageManager) {
    const std::string build = "new launcher build";
    publishLauncher(build);
    std::vector<fs::path> asked;
    // A copy of the fixture's hooks with one more set, so scripts and exits of this second
    // instance are still recorded in the fixture. It also shares the home folder, and so the same
    // log and attempts file.
    SelfUpdateHooks h = hooks();
    h.folderWritable = [&asked](const fs::path& folder) {
        asked.push_back(folder);
        return false;
    };
    LauncherUpdates packaged{env, slot, home.root(), h};

    auto refused = packaged.doSelfUpdate("3.11", launcherURL, sha256Hex(build), static_cast<std::int64_t>(build.size()));
    const std::string text = "installed system-wide in " + exe.parent_path().string() +
                             ": update it with your package manager";
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, text);
    // The question is about the folder, not the file, since moving a new file into place needs
    // write access to the folder that holds it.
    EXPECT_EQ(asked, std::vector<fs::path>{exe.parent_path()});
    EXPECT_EQ(progress(), (std::vector<Progress>{
                              {0, "Update skipped", "Installed system-wide — update it with your package manager"}}));
    EXPECT_NE(log().find("self-update skipped: " + text), std::string::npos) << log();
    EXPECT_EQ(wire.count(), 0u) << "nothing downloaded";
    EXPECT_FALSE(fs::exists(attempts())) << "not an attempt: the next start must not count towards the loop guard";
    EXPECT_TRUE(scripts.empty());
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(readFile(exe), "old launcher");
}

TEST_F(SelfUpdate, AVerifiedUpdateIsStagedAndHandedToTheSwapScript) {
    const std::string build = "new launcher build";
    publishLauncher(build);
    // Both leftovers of an interrupted update must be replaced or removed, and must not make this
    // one fail.
    writeFile(exe.string() + ".new", "left by a crash");
    writeFile(exe.string() + ".new.download", "left by a crash");

    ASSERT_TRUE(update(build));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(readFile(exe.string() + ".new"), build);
    EXPECT_EQ(modeOf(exe.string() + ".new"), 0755u) << "as executable as the one it replaces";
    EXPECT_FALSE(fs::exists(exe.string() + ".new.download"));
    EXPECT_EQ(readFile(exe), "old launcher") << "only the script replaces it";

    ASSERT_EQ(scripts.size(), 1u);
    const fs::path script = scripts[0];
    EXPECT_EQ(script.parent_path(), tmp);
    // Nineteen digits is the width of a nanosecond count since 1970, such as the
    // 1767225600123456789 of kStart.
    EXPECT_TRUE(std::regex_match(script.filename().string(), std::regex(R"(halvo-veverovo-diro-update-\d{19}\.sh)")))
        << script;
    EXPECT_EQ(modeOf(script), 0600u);
    // The script is built with this process's id, because it has to wait for the running launcher
    // to be gone before moving the new file over it.
    EXPECT_EQ(readFile(script), launcherSwapScript(exe.string() + ".new", exe, ::getpid()));

    const auto seen = progress();
    // The download may report any number of intermediate steps, so only the first event and the
    // last two are pinned.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), (Progress{0, "Launcher update available", "v3.10 → v3.11"}));
    EXPECT_EQ(seen[seen.size() - 2], (Progress{100, "Downloading launcher update", "Download verified"}));
    EXPECT_EQ(seen.back(), (Progress{100, "Restarting launcher", "Applying update…"}));
    EXPECT_EQ(sleeps, (std::vector<long long>{400, 250}));
    EXPECT_NE(shell.record().dump().find(R"({"op":"quit"})"), std::string::npos);
    EXPECT_NE(log().find("veverovo-diro self-update: v3.10 -> v3.11 (attempt 1/5)"), std::string::npos) << log();
}

TEST_F(SelfUpdate, FailedDownloadsTrustAndSwapsLeaveNothingUnverified) {
    const std::string build = "new launcher build";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    };
    const Case cases[] = {
        {"bytes differ from the announcement",
         [&] {
             publishLauncher(build);
             // Same length as the announced build, so the size agrees and only the hash can tell
             // them apart.
             serve(launcherURL, "new launcher builT");
         },
         "download: downloaded artifact SHA-256 mismatch"},
        {"signed manifest names another URL",
         [&] {
             publishLauncher(build, [](Json& m) {
                 // Port 443 is the https default, so this address reaches the same place, but the
                 // signed URL must match the announced one exactly.
                 m["artifact"]["url"] = "https://releases.test:443/launcher-releases/3.11/Halvo-Veverovo-Diro.exe";
             });
         },
         "launcher release trust: launcher API differs from the signed launcher release"},
        {"manifest signed by another key",
         [&] {
             publishLauncher(build);
             // 64 bytes is the right length for an Ed25519 signature, so it is the verification
             // itself that fails and not a length check.
             serve(launcherURL + ".release.json.ed25519", std::string(64, 'x'));
         },
         "launcher release trust: Ed25519 release signature is invalid"},
        {"the new build would not trust the key its updates are signed with",
         [&] { publishLauncher(build, [](Json& m) { m["trusted_keys"] = Json::array(); }); },
         "launcher release trust: launcher release does not trust the key its updates are signed with"},
    };
    for (const auto& c : cases) {
        c.arrange();
        // Each update() here counts as an attempt on 3.11. Without the reset the fifth one in this
        // test would be skipped by the loop guard instead of giving the error under test.
        updates.resetUpdateAttempts();
        writeFile(exe.string() + ".new", "left by a crash");
        auto failed = update(build);
        ASSERT_FALSE(failed) << c.name;
        EXPECT_EQ(failed.error().message, c.error) << c.name;
        // A refusal of the release's trust is in the launcher log.
        if (c.error.starts_with("launcher release trust: ")) {
            EXPECT_NE(log().find("self-update refused: v3.10 -> v3.11: " + c.error), std::string::npos) << c.name;
        }
        // A failed update also removes the staged file left from before, so no unverified binary
        // stays where a swap would pick it up.
        EXPECT_FALSE(fs::exists(exe.string() + ".new")) << c.name;
        EXPECT_FALSE(fs::exists(exe.string() + ".new.download")) << c.name;
        EXPECT_TRUE(scripts.empty()) << c.name;
    }
    EXPECT_EQ(ended, 0);

    publishLauncher(build);
    updates.resetUpdateAttempts();
    startResult = fail("no shell");
    auto unstarted = update(build);
    ASSERT_FALSE(unstarted);
    EXPECT_EQ(unstarted.error().message, "start launcher swap helper: no shell");
    // The launcher keeps running when the helper did not start; exiting would leave nothing to
    // bring it back.
    EXPECT_EQ(ended, 0);

    // startResult still holds its failure, but writing the script comes before starting it, so the
    // missing folder is the error reported.
    fs::remove_all(tmp);
    updates.resetUpdateAttempts();
    auto unwritten = update(build);
    ASSERT_FALSE(unwritten);
    EXPECT_TRUE(unwritten.error().message.starts_with("write launcher swap helper: open " + tmp.string() +
                                                      "/halvo-veverovo-diro-update-"))
        << unwritten.error().message;
    EXPECT_TRUE(unwritten.error().message.ends_with(".sh: no such file or directory"));
}

TEST_F(SelfUpdate, PerformSelfUpdateFollowsTheAnnouncement) {
    // An empty version means nothing is announced: the call succeeds without an attempt or an
    // event.
    announce(R"({"launcher_next":{"version":""}})");
    ASSERT_TRUE(updates.PerformSelfUpdate());
    EXPECT_FALSE(fs::exists(attempts()));
    EXPECT_EQ(progress(), std::vector<Progress>{});

    // The three-character hash makes doSelfUpdate refuse at its first check, which shows that the
    // announced fields are passed on to it without any download.
    announce(R"({"launcher_next":{"version":"3.11","url":")" + launcherURL + R"(","sha256":"abc","size":3}})");
    auto refused = updates.PerformSelfUpdate();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "launcher release metadata is incomplete; refusing an unverified update");
}

// ---- the swap script, run for real ----

TEST(SwapScriptTest, WaitsForTheOldProcessMovesStartsAndDeletesItself) {
    test::TempHome home;
    // A folder name that would run a command if the script did not quote it.
    const fs::path dir = home.path() / "it's a $(touch pwned) `touch pwned` dir";
    const fs::path exe = dir / "halvo launcher";
    const fs::path next = dir / "halvo launcher.new";
    writeFile(exe, "old");
    // Stands in for the new launcher. It writes its marker next to the path it was started as, so
    // the marker also shows it ran from the right folder.
    const std::string program = "#!/bin/sh\nprintf started > \"$(dirname \"$0\")/started\"\n";
    writeFile(next, program);
    fs::permissions(next, static_cast<fs::perms>(0755));
    fs::create_directories(home.path() / "tmp");

    pid_t old = 0;
    char sleep[] = "sleep";
    char one[] = "1";
    char* argv[] = {sleep, one, nullptr};
    // A real child that lives for about a second plays the old launcher. The arguments are mutable
    // arrays because posix_spawnp takes char* and not const char*.
    ASSERT_EQ(posix_spawnp(&old, "sleep", nullptr, nullptr, argv, environ), 0);

    auto script = writeLauncherSwapScript(home.path() / "tmp", next, exe, old);
    ASSERT_TRUE(script) << script.error().message;
    // As written the script has no execute bit, so starting it by its path alone would fail; it
    // has to be given to a shell.
    EXPECT_EQ(modeOf(*script), 0600u);
    ASSERT_TRUE(startDetachedScript(*script));

    // Well below the child's one second, so the script must still be waiting and the old file
    // still in place.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(readFile(exe), "old") << "still waiting for the old process";
    int status = 0;
    // Besides waiting for the exit, this reaps the child. Until then its process id would still
    // exist as a zombie.
    ASSERT_EQ(::waitpid(old, &status, 0), old);

    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // Waits for both signs of completion, the marker and the script's removal of itself. The 15
    // seconds are only an upper bound, and the steady clock keeps changes of the system time out
    // of it.
    while ((!fs::exists(dir / "started") || fs::exists(*script)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(readFile(dir / "started"), "started");
    EXPECT_EQ(readFile(exe), program);
    EXPECT_FALSE(fs::exists(next));
    EXPECT_FALSE(fs::exists(*script));
    // An unquoted path would run touch in the script's working directory, so both the launcher's
    // folder and this process's own are checked.
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

}  // namespace
}  // namespace halvo
