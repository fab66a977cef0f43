// Both download loops against a real HTTP server through the launcher's own
// transport.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/strings.hpp"
#include "release/download.hpp"
#include "service/curl_transport.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_home.hpp"
#include "test_http_server.hpp"

namespace halvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Hashes the whole buffer in one call and returns the digest hex-encoded, the form in which both
// download functions take the expected hash.
std::string sha256Of(const std::string& bytes) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return hexEncode(digest);
}

// One call of the sink, stamped on arrival with the steady clock, so the throttle test can measure
// the gap between two neighbouring reports.
struct Report {
    std::string title, detail;
    int pct;
    Clock::time_point at;
};

// Collects what a download reports through its sink.
class Reports {
public:
    // The callable holds a bare `this`, so the Reports object has to stay in place until the
    // download it is passed to has returned. Both texts are copied, because a string_view does not
    // own what it points at and the list is read long after the call.
    ProgressSink sink() {
        return [this](std::string_view title, std::string_view detail, int pct) {
            std::lock_guard lock(mu_);
            list_.push_back({std::string(title), std::string(detail), pct, Clock::now()});
        };
    }
    // Copies the list under the lock, so a test can walk the result without holding the mutex and
    // later reports cannot shift it underneath.
    std::vector<Report> list() const {
        std::lock_guard lock(mu_);
        return list_;
    }

private:
    // Mutable, so that the const list() can lock it too.
    mutable std::mutex mu_;
    std::vector<Report> list_;
};

// Runs the two download engines against one server and one destination. downloadFlow reports
// through the sink it is given, while downloadWithProgress reports through the shell in the slot
// as "update:progress" events. That is why the flow tests read Reports and the launcher update
// tests read shell.events().
class DownloadTest : public ::testing::Test {
protected:
    fs::path destination() const { return home.path() / "Halvo.jar"; }

    // Without a Reports object the engine gets an empty ProgressSink, so it has to work with
    // nobody listening.
    Result<void> flow(const std::string& url, std::int64_t size, const std::string& hash, Reports* reports = nullptr) {
        return downloadFlow(*http, url, destination(), kTitle, size, hash, reports ? reports->sink() : ProgressSink{});
    }
    // A default-constructed stop_token has no stop state, so a call without one cannot be
    // cancelled.
    Result<void> launcherUpdate(const std::string& url, std::int64_t size, const std::string& hash,
                                std::stop_token cancel = {}) {
        return downloadWithProgress(*http, slot, std::move(cancel), url, destination(), size, hash, kUpdateTitle);
    }

    // The titles are passed in and later compared with the reports, which must carry them
    // unchanged.
    static constexpr const char* kTitle = "Downloading protected client";
    static constexpr const char* kUpdateTitle = "Downloading launcher update";

    // Members are destroyed in reverse order: the slot goes before the shell it points to, the
    // transport before the server it talks to, and the home folder with the downloaded file last.
    test::TempHome home;
    test::TestHttpServer server;
    // If the transport cannot be created, value() throws here and the test fails before its body
    // runs.
    std::unique_ptr<CurlTransport> http = CurlTransport::create().value();
    test::RecordingShell shell;
    HostSlot slot;
    // launcherUpdate's reports reach the recording shell through this slot, so it has to be set
    // before a test starts a download.
    void SetUp() override { slot.set(&shell); }
};

TEST_F(DownloadTest, AProtectedDownloadStreamsToDiskIsVerifiedAndEndsAtOneHundred) {
    // 40 << 20 is 41943040 bytes. With 1048576 bytes to the MB that is exactly the "40.0 MB"
    // expected in the details below.
    const std::size_t size = 40 << 20;  // past a few background flushes
    const std::string body = test::dataBytes(size);
    Reports reports;
    auto done =
        flow(server.url(fmt::format("/data?size={}", size)), static_cast<std::int64_t>(size), sha256Of(body), &reports);
    ASSERT_TRUE(done) << done.error().message;
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 40 MB strings on a mismatch.
    EXPECT_TRUE(test::readFile(destination()) == body);
    EXPECT_EQ(server.lastUserAgent(), "Halvo-Veverovo-Diro/3.10");

    auto list = reports.list();
    ASSERT_GE(list.size(), 2u) << "the first chunk is always reported, then the final report";
    EXPECT_LT(list.front().pct, 100);
    EXPECT_TRUE(list.front().detail.ends_with(" / 40.0 MB")) << list.front().detail;
    // The percentage must not fall. Equal neighbours are fine, since pct is a whole number and two
    // reports can land on the same one.
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_GE(list[i].pct, list[i - 1].pct);
    EXPECT_EQ(list.back().title, kTitle);
    EXPECT_EQ(list.back().detail, "40.0 / 40.0 MB");
    EXPECT_EQ(list.back().pct, 100);
}

TEST_F(DownloadTest, TheDownloadedFileIsNeverWritableByOthers) {
    const std::string body = test::dataBytes(1000);
    // The umask belongs to the whole process, so it is put back before the first ASSERT, which
    // could otherwise leave the test with it still at 0.
    const mode_t saved = ::umask(0);  // nothing narrows the mode the file is created with
    auto done = flow(server.url("/data?size=1000"), 1000, sha256Of(body));
    ::umask(saved);
    ASSERT_TRUE(done) << done.error().message;
    struct stat info {};
    ASSERT_EQ(::stat(destination().c_str(), &info), 0);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so a
    // stray special bit would fail the check as well.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// Each failure in each engine's wording. The previous destination file stays
// untouched unless a 200 body arrived: an error page never lands in it.
TEST_F(DownloadTest, FailuresCarryEachEnginesMessage) {
    const std::string body = test::dataBytes(1000);
    const std::string good = sha256Of(body);
    // Relies on nothing listening on loopback port 1, so that the connection itself fails and no
    // response exists.
    const std::string unreachable = "http://127.0.0.1:1/data";
    // One row is run through both engines. flowError belongs to downloadFlow and updateError to
    // downloadWithProgress; bodyReachesFile tells whether the destination afterwards holds the
    // server's body or still the old text.
    struct Case {
        const char* name;
        std::string url;
        std::int64_t size;
        std::string hash;
        std::string flowError;
        std::string updateError;
        bool bodyReachesFile;
        bool prefix = false;  // the errors are prefixes (the rest is the system's text)
    };
    // The encoded %3F and %3D keep "?size=1000" inside the redirect target instead of the outer
    // query. A hash with size 0 is enough to make a download protected. An error body of 65536
    // bytes gives the plain status message, and one more byte adds the limit to it; 203 is handled
    // like an error. In "size differs" the cut comes one byte past 999, which is the full 1000
    // bytes, so the whole body is in the file.
    const std::vector<Case> cases = {
        {"redirect", server.url("/redirect?to=/data%3Fsize%3D1000"), 1000, good,
         "protected artifact redirects are not permitted", "launcher release redirects are not permitted", false},
        {"redirect, hash only", server.url("/redirect?to=/data%3Fsize%3D1000"), 0, good,
         "protected artifact redirects are not permitted", "launcher release redirects are not permitted", false},
        {"not found", server.url("/data?size=100&status=404"), 1000, good, "server returned 404", "download status 404",
         false},
        {"error body at the limit", server.url("/data?size=65536&status=500"), 1000, good, "server returned 500",
         "download status 500", false},
        {"error body past the limit", server.url("/data?size=65537&status=503"), 1000, good,
         "server returned 503: response body exceeds 65536 bytes",
         "download status 503: response body exceeds 65536 bytes", false},
        {"chunked error body past the limit", server.url("/data?size=300000&status=500&chunked=1"), 1000, good,
         "server returned 500: response body exceeds 65536 bytes",
         "download status 500: response body exceeds 65536 bytes", false},
        {"a success status other than 200", server.url("/data?size=70000&status=203"), 1000, good,
         "server returned 203: response body exceeds 65536 bytes",
         "download status 203: response body exceeds 65536 bytes", false},
        {"size differs", server.url("/data?size=1000"), 999, good,
         "downloaded artifact size mismatch: got 1000 bytes, want 999",
         "downloaded artifact size mismatch: got 1000 bytes, want 999", true},
        {"hash differs", server.url("/data?size=1000"), 1000, sha256Of("other"), "downloaded artifact SHA-256 mismatch",
         "downloaded artifact SHA-256 mismatch", true},
        {"malformed URL", "://nope", 1000, good, R"(build request: parse "://nope": missing protocol scheme)",
         R"(parse "://nope": missing protocol scheme)", false},
        {"nothing listening", unreachable, 1000, good,
         "download: Get \"" + unreachable + "\": ", "Get \"" + unreachable + "\": ", false, true},
    };
    for (const auto& c : cases) {
        for (bool update : {false, true}) {
            // Written anew before each run, since the size and hash cases leave the server's body
            // behind and the next run must start from the old content.
            test::writeFile(destination(), "previous");
            auto done = update ? launcherUpdate(c.url, c.size, c.hash) : flow(c.url, c.size, c.hash);
            const std::string& want = update ? c.updateError : c.flowError;
            const std::string label = std::string(c.name) + (update ? " (launcher update)" : " (flow)");
            ASSERT_FALSE(done) << label;
            if (c.prefix)
                EXPECT_TRUE(done.error().message.starts_with(want)) << label << ": " << done.error().message;
            else
                EXPECT_EQ(done.error().message, want) << label;
            // A failed size or hash check does not delete the file, so the caller has to deal with
            // what is left. In the other cases the destination must not even have been truncated.
            if (c.bodyReachesFile)
                EXPECT_TRUE(test::readFile(destination()) == body) << label << ": the failed file stays for the caller";
            else
                EXPECT_EQ(test::readFile(destination()), "previous") << label;
        }
    }
    // The flow runs had no sink, so these events come from the launcher updates alone. A payload
    // without "pct" counts as 0.
    for (const auto& event : shell.events())
        EXPECT_NE(event.payload.value("pct", 0), 100) << "a failed download has no final report";
}

// Size 0 together with a hash of blanks counts as no expectation at all: the redirect that a
// protected download refuses is followed, and neither size nor hash is compared.
TEST_F(DownloadTest, AnUnprotectedDownloadFollowsRedirectsAndIsNotVerified) {
    Reports reports;
    // Verifying without a size and hash would fail; an unprotected download
    // does not try.
    auto done = flow(server.url("/redirect?to=/data%3Fsize%3D300000"), 0, "  ", &reports);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_TRUE(test::readFile(destination()) == test::dataBytes(300000));
    ASSERT_FALSE(reports.list().empty());
    // 300000 / 1048576 is about 0.286, shown as 0.3.
    EXPECT_EQ(reports.list().back().detail, "0.3 / 0.3 MB") << "the Content-Length is the total";
}

// The file must be opened with truncation even though no chunk is ever written; otherwise the old
// content would pass for the new download.
TEST_F(DownloadTest, AnEmptyBodyStillTruncatesTheDestination) {
    test::writeFile(destination(), "previous");
    Reports reports;
    ASSERT_TRUE(flow(server.url("/data?size=0"), 0, "", &reports));
    EXPECT_TRUE(fs::exists(destination()));
    EXPECT_EQ(fs::file_size(destination()), 0u);
    auto list = reports.list();
    ASSERT_EQ(list.size(), 1u) << "no chunk, so only the final report";
    // A total of zero falls back to the wording without a total, and the final report still says
    // 100.
    EXPECT_EQ(list[0].detail, "0.0 MB downloaded");
    EXPECT_EQ(list[0].pct, 100);
}

// Without Content-Length the expected size is the total; with neither, only
// a byte count at 0 % until the final report.
TEST_F(DownloadTest, WithoutContentLengthTheExpectedSizeIsTheTotal) {
    // Eight chunks of 65536 bytes with 60 ms pauses take roughly half a second, which leaves room
    // for several reports 150 ms apart.
    const std::size_t size = 512 * 1024;
    const std::string body = test::dataBytes(size);
    const std::string slowChunked = server.url(fmt::format("/data?size={}&chunked=1&chunk=65536&pause_ms=60", size));

    Reports expected;
    ASSERT_TRUE(flow(slowChunked, static_cast<std::int64_t>(size), sha256Of(body), &expected));
    auto list = expected.list();
    ASSERT_GE(list.size(), 3u) << "a first report, at least one more while the body arrives, the final one";
    for (const auto& r : list) EXPECT_TRUE(r.detail.ends_with(" / 0.5 MB")) << r.detail;
    // The second report comes at least one interval after the first, when more than one of the
    // eight chunks should be there. Its percentage can only be worked out from the expected size,
    // as the response names none.
    EXPECT_GT(list[1].pct, 0);
    EXPECT_EQ(list.back().pct, 100);

    Reports unknown;
    ASSERT_TRUE(flow(slowChunked, 0, "", &unknown));
    list = unknown.list();
    ASSERT_GE(list.size(), 3u);
    // Stops before the last entry, because the final report jumps to 100 even when the total is
    // unknown.
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        EXPECT_TRUE(list[i].detail.ends_with(" MB downloaded")) << list[i].detail;
        EXPECT_EQ(list[i].pct, 0);
    }
    EXPECT_EQ(list.back().detail, "0.5 MB downloaded");
    EXPECT_EQ(list.back().pct, 100);

    // A body that runs past the expected size: capped at 100, cut one byte
    // past the size, then refused.
    Reports past;
    // 393216 is six chunks of 65536, so the seventh crosses the limit and one byte of it is kept:
    // 393217. The hash of the full body would not match either, but the size is compared first.
    auto done = flow(slowChunked, 393216, sha256Of(body), &past);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "downloaded artifact size mismatch: got 393217 bytes, want 393216");
    list = past.list();
    ASSERT_FALSE(list.empty());
    for (const auto& r : list) EXPECT_LE(r.pct, 100);
}

// A body that never ends stops one byte past the expected size, in both
// engines, and is refused by the size check.
TEST_F(DownloadTest, AnEndlessBodyIsCutOnePastTheExpectedSize) {
    // 1 << 20 is 1048576, so the cut falls at 1048577 bytes. The extra byte is what lets the size
    // check tell an overlong body from a complete one.
    const std::int64_t size = 1 << 20;
    const std::string url = server.url("/data?size=65536&endless=1");
    for (bool update : {false, true}) {
        // The hash is wrong on purpose: the size message shows that the size check comes before
        // the hash check.
        auto done = update ? launcherUpdate(url, size, sha256Of("x")) : flow(url, size, sha256Of("x"));
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message, "downloaded artifact size mismatch: got 1048577 bytes, want 1048576");
        // The surplus byte is written to the file too, and the refused file stays on disk.
        EXPECT_EQ(fs::file_size(destination()), static_cast<std::uintmax_t>(size + 1));
    }
}

TEST_F(DownloadTest, ReportsAreThrottledToOneEvery150Milliseconds) {
    const auto started = Clock::now();
    Reports reports;
    // 327680 / 16384 gives 20 pieces; at 30 ms each the body takes about 600 ms, long enough for
    // several running reports.
    ASSERT_TRUE(flow(server.url("/data?size=327680&chunk=16384&pause_ms=30"), 0, "", &reports));
    auto list = reports.list();
    ASSERT_GE(list.size(), 3u);
    // One piece is 5 % of the body. The bound of 50 leaves room for several pieces arriving
    // together.
    EXPECT_LT(list.front().pct, 50) << "the first chunk is reported at once";
    // The final report is not throttled; the ones before it are.
    for (std::size_t i = 1; i + 1 < list.size(); ++i) EXPECT_GE(list[i].at - list[i - 1].at, 140ms) << "report " << i;
    // Includes the request itself, so the bound below can only become looser, not too strict. The
    // 140 ms in the loop above likewise allow 10 ms for the time between the throttle's own clock
    // reading and the stamp taken in the sink.
    const auto took = Clock::now() - started;
    // At most one running report per full interval, plus the immediate first one. With 630 ms, 630
    // / 150 is 4 and the limit is 5; the final report is taken off the count.
    EXPECT_LE(list.size() - 1, static_cast<std::size_t>(took / 150ms) + 1);
}

TEST_F(DownloadTest, TheLauncherUpdateShowsOneHundredOnlyWhenVerified) {
    // 327681 bytes: ten full pieces and a single byte, which the server can hold back on its own.
    // Shown in MB this is 0.3.
    const std::size_t size = 10 * 32768 + 1;  // the last piece is one byte
    const std::string body = test::dataBytes(size);
    struct Case {
        const char* name;
        std::string query;
        const char* total;  // in every running report's detail
    };
    const Case cases[] = {
        {"Content-Length", "", "0.3"},
        {"chunked, the expected size as total", "&chunked=1", "0.3"},
    };
    for (const auto& c : cases) {
        // The last byte comes late, so a report falls on the full length.
        const auto started = Clock::now();
        // The ten pieces take about 400 ms and the last byte another 250 ms. That pause is longer
        // than the 150 ms interval, so a report is due again when the body is complete.
        auto done = launcherUpdate(
            server.url(fmt::format("/data?size={}&chunk=32768&pause_ms=40&last_pause_ms=250{}", size, c.query)),
            static_cast<std::int64_t>(size), sha256Of(body));
        ASSERT_TRUE(done) << c.name << ": " << done.error().message;

        auto events = shell.events();
        ASSERT_GE(events.size(), 2u) << c.name;
        // Differs from downloadFlow, which reports its first chunk at once. The start is taken
        // before the request, so the measured time can only be longer than the wait in the loop.
        EXPECT_GE(events.front().at - started, 150ms)
            << c.name << ": the first report waits one interval into the body";
        for (std::size_t i = 0; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].name, "update:progress");
            EXPECT_LE(events[i].payload["pct"], 99) << c.name;
            EXPECT_TRUE(events[i].payload["detail"].get<std::string>().ends_with(fmt::format(" MB of {} MB", c.total)))
                << events[i].payload.dump();
        }
        // All 327681 bytes have arrived, which would be 100 %, but the value is held at 99 because
        // size and hash have not been checked yet.
        EXPECT_EQ(events[events.size() - 2].payload,
                  (Json{{"pct", 99}, {"title", kUpdateTitle}, {"detail", "0.3 MB of 0.3 MB"}}))
            << c.name << ": the whole body is still only 99 %";
        EXPECT_EQ(events.back().payload,
                  (Json{{"pct", 100}, {"title", kUpdateTitle}, {"detail", "Download verified"}}));
        // The shell is shared by both rows. Without clearing, events.front() of the second row
        // would be the first row's report.
        shell.clear();
    }
}

TEST_F(DownloadTest, TheLauncherUpdateEndsWhenCancelled) {
    // 64 pieces with 50 ms pauses take over three seconds, so the stop after 300 ms falls well
    // inside the body.
    const std::string slow = server.url("/data?size=1048576&chunk=16384&pause_ms=50");
    std::stop_source stop;
    // Declared after the stop source it captures by reference. The jthread joins in its
    // destructor, so the thread has ended before the source goes away.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    auto done = launcherUpdate(slow, 1048576, sha256Of(test::dataBytes(1048576)), stop.get_token());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "context canceled");
    // Both bounds are needed: more than zero bytes shows that the stop hit the body and not the
    // request, and fewer than the full size that it really cut the transfer.
    EXPECT_GT(fs::file_size(destination()), 0u) << "the partial file stays for the caller";
    EXPECT_LT(fs::file_size(destination()), 1048576u);

    // The token stays stopped once asked, so this call fails at the request itself and the message
    // names the URL. The hash "x" is never compared.
    auto before = launcherUpdate(slow, 1048576, "x", stop.get_token());
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().message, "Get \"" + slow + "\": context canceled");
}

TEST_F(DownloadTest, DestinationFaultsKeepTheSystemsText) {
    const std::string url = server.url("/data?size=100000");
    // The folder "missing" is never created, so opening the file fails before anything can be
    // written.
    const fs::path noFolder = home.path() / "missing" / "Halvo.jar";
    struct Case {
        fs::path destination;
        std::string flowError;
        std::string updateError;
    };
    // /dev/full can be opened, but every write to it fails for lack of space. The flow puts "write
    // download: " before a write error, while an open error reads the same in both engines.
    const Case cases[] = {
        {"/dev/full", "write download: write /dev/full: no space left on device",
         "write /dev/full: no space left on device"},
        {noFolder, "open " + noFolder.string() + ": no such file or directory",
         "open " + noFolder.string() + ": no such file or directory"},
    };
    // Size and hash match the body, so the destination is the one thing that can make these
    // downloads fail.
    const std::string hash = sha256Of(test::dataBytes(100000));
    for (const auto& c : cases) {
        auto flowDone = downloadFlow(*http, url, c.destination, kTitle, 100000, hash, nullptr);
        ASSERT_FALSE(flowDone) << c.destination;
        EXPECT_EQ(flowDone.error().message, c.flowError);
        std::stop_source never;
        auto updateDone =
            downloadWithProgress(*http, slot, never.get_token(), url, c.destination, 100000, hash, kUpdateTitle);
        ASSERT_FALSE(updateDone) << c.destination;
        EXPECT_EQ(updateDone.error().message, c.updateError);
    }
    // A download that ran out of space deletes its partial file, but never a
    // destination that is no regular file of its own.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// A transfer that breaks or stalls mid-body is tried again: continued with a
// Range request when the server names a validator and answers 206 for it,
// otherwise started over. The size and hash checks decide in the end.
TEST_F(DownloadTest, ABrokenOrStalledTransferResumesOrStartsOver) {
    const std::size_t size = 3 << 20;
    const std::string body = test::dataBytes(size);
    const std::string hash = sha256Of(body);
    // A stall is one second below 1024 bytes per second, and no pause between tries keeps the test
    // short. The number of resume attempts stays at its default, which the last row needs to be at
    // least three.
    DownloadPolicy policy;
    policy.stall = StallLimit{std::chrono::seconds(1), 1024};
    policy.retryPause = 0ms;
    // Each list has one entry per request in order, with an empty string where the request carried
    // no such field. Comparing whole lists therefore checks the number of requests too.
    struct Case {
        const char* name;
        std::string query;
        std::vector<std::string> ranges;  // the Range field of each request
        std::vector<std::string> ifRanges;
    };
    // An open-ended range that starts at the number of bytes already received, here the 1 << 20
    // bytes before the break.
    const std::string from1M = "bytes=1048576-";
    // An ignored Range costs no extra request, because the 200 already carries the whole body. A
    // 206 with another ETag does: its bytes belong to a different file, so a third request without
    // Range starts from zero. In the last row the offset stays at 1048576, as the repeated breaks
    // come at that same position, and the fourth request completes the file.
    const std::vector<Case> cases = {
        {"ETag: continued from the break", "&etag=v1&break_at=1048576&breaks=1", {"", from1M}, {"", "\"v1\""}},
        {"date only: continued with the date", "&last_modified=1&break_at=1048576&breaks=1", {"", from1M},
         {"", "Tue, 15 Dec 2026 10:00:00 GMT"}},
        {"no validator: started over", "&break_at=1048576&breaks=1", {"", ""}, {"", ""}},
        {"Range ignored: the 200 starts over", "&etag=v1&ignore_range=1&break_at=1048576&breaks=1", {"", from1M},
         {"", "\"v1\""}},
        {"another version behind the 206: started over", "&etag=v1&range_etag=v2&break_at=1048576&breaks=1",
         {"", from1M, ""}, {"", "\"v1\"", ""}},
        {"a stall is resumed", "&etag=v1&stall_at=1000&stalls=1", {"", "bytes=1000-"}, {"", "\"v1\""}},
        {"three breaks are the most", "&etag=v1&break_at=1048576&breaks=3", {"", from1M, from1M, from1M},
         {"", "\"v1\"", "\"v1\"", "\"v1\""}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string key = std::to_string(i);  // each case has its own count of faulty answers
        auto done = downloadFlow(*http, server.url(fmt::format("/data?size={}{}&key={}", size, c.query, key)),
                                 destination(), kTitle, static_cast<std::int64_t>(size), hash, {}, 0, policy);
        ASSERT_TRUE(done) << c.name << ": " << done.error().message;
        // Comparing the content catches a piece appended twice or a restart that did not truncate,
        // either of which the request lists alone would miss.
        EXPECT_TRUE(test::readFile(destination()) == body) << c.name;
        EXPECT_EQ(server.ranges(key), c.ranges) << c.name;
        EXPECT_EQ(server.ifRanges(key), c.ifRanges) << c.name;
    }
}

TEST_F(DownloadTest, AnEndlessStallOrDripFailsSayingSo) {
    const std::size_t size = 1 << 20;
    const std::string body = test::dataBytes(size);
    DownloadPolicy policy;
    policy.stall = StallLimit{std::chrono::seconds(1), 1024};
    // One first try and one resume per download, so two requests for each engine.
    policy.resumeAttempts = 1;
    policy.retryPause = 0ms;
    // Nine faulty answers are more than the four requests made, so no try gets through. In the
    // second query bytes keep trickling in, which still counts as a stall because the limit is a
    // rate and not silence. The one-letter key has to stay last, as the final check cuts it off
    // the end.
    for (const std::string query :
         {"&etag=v1&stall_at=1000&stalls=9&key=a", "&etag=v1&stall_at=1000&stalls=9&drip_ms=100&key=b"}) {
        const std::string url = server.url(fmt::format("/data?size={}{}", size, query));
        auto flowDone = downloadFlow(*http, url, destination(), kTitle, static_cast<std::int64_t>(size), sha256Of(body),
                                     {}, 0, policy);
        ASSERT_FALSE(flowDone) << query;
        EXPECT_EQ(flowDone.error().message, "read response body: stalled: less than 1024 bytes/s for 1 s") << query;
        auto updateDone = downloadWithProgress(*http, slot, {}, url, destination(), static_cast<std::int64_t>(size),
                                               sha256Of(body), kUpdateTitle, policy);
        ASSERT_FALSE(updateDone) << query;
        EXPECT_EQ(updateDone.error().message, "read response body: stalled: less than 1024 bytes/s for 1 s") << query;
        // The last character of the query is the key. Both engines used the same URL, so their two
        // requests each add up to four.
        EXPECT_EQ(server.ranges(query.substr(query.size() - 1)).size(), 4u) << query << ": one try and one resume each";
    }
}

}  // namespace
}  // namespace halvo
