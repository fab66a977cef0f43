// The crash view's list and reads, the allowlist that keeps every other file
// out of reach, and the crash relay with its notification.
#include <gtest/gtest.h>

#include "log_fixture.hpp"

namespace halvo::test {
namespace {

class CrashLogsTest : public LogFixture {};

TEST_F(CrashLogsTest, ListsOnlyCrashFilesAndThePreviousSessionNewestFirst) {
    // The second argument of touchAt sets the age order: a larger number is newer, so the expected
    // rows run 40, 30, 20, 10, 5 whichever folder holds the file.
    touchAt(write(root() / "hs_err_pid123.log", "fatal\n"), 30);
    touchAt(write(root() / "replay_pid123.log", "replay\n"), 20);
    touchAt(write(logs() / "hs_err_pid77.log", "older\n"), 10);
    touchAt(write(logs() / "session-previous.txt", "previous session\n"), 40);
    // Twenty nines do not fit in a 64-bit integer. The file is still listed, with pid 0 in place
    // of a wrapped or clamped number.
    touchAt(write(root() / "hs_err_pid99999999999999999999.log", "huge pid\n"), 5);
    // Not crash files: wrong case, no digits, another extension, a folder.
    write(root() / "HS_ERR_PID1.log", "x");
    write(root() / "hs_err_pid.log", "x");
    write(root() / "hs_err_pid5.txt", "x");
    write(root() / "hs_err_pid5.log.bak", "x");
    // The name matches the pattern, so only its being a folder keeps it off the list.
    fs::create_directories(root() / "hs_err_pid9.log");

    struct Row {
        std::string name;
        std::int64_t pid;
        std::string kind;
        fs::path folder;
    };
    const std::vector<Row> expected{
        {"session-previous.txt", 0, "session_previous", logs()},
        {"hs_err_pid123.log", 123, "hs_err", root()},
        {"replay_pid123.log", 123, "replay", root()},
        {"hs_err_pid77.log", 77, "hs_err", logs()},
        {"hs_err_pid99999999999999999999.log", 0, "hs_err", root()},
    };
    const auto listed = crashes.ListCrashLogs();
    // Must stop the test on a mismatch, since the loop indexes both lists by the same number.
    ASSERT_EQ(listed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(listed[i].Name, expected[i].name);
        EXPECT_EQ(listed[i].PID, expected[i].pid);
        EXPECT_EQ(listed[i].Kind, expected[i].kind);
        EXPECT_EQ(listed[i].Path, (expected[i].folder / expected[i].name).string());
        EXPECT_EQ(listed[i].Size, static_cast<std::int64_t>(readFile(listed[i].Path).size()));
        EXPECT_FALSE(listed[i].ModifiedAt.empty());
    }
    // Pins the key names that the JSON form uses. The size is 6 because "fatal" and its line feed
    // are six bytes.
    EXPECT_EQ(toJson(listed[1]), (Json{{"path", listed[1].Path},
                                       {"name", "hs_err_pid123.log"},
                                       {"pid", 123},
                                       {"size", 6},
                                       {"modified_at", listed[1].ModifiedAt},
                                       {"kind", "hs_err"}}));
}

// Nothing has been created under the root at this point, and the answer is an empty list, not an
// error.
TEST_F(CrashLogsTest, MissingInstallRootListsNothing) {
    EXPECT_TRUE(crashes.ListCrashLogs().empty());
}

// The allowlist is tested from two sides: paths that lead elsewhere, and other spellings of a path
// that is allowed. One listed file is present throughout, to show that refusing the others does
// not block it.
TEST_F(CrashLogsTest, RefusesEverythingOutsideTheList) {
    write(root() / "hs_err_pid123.log", "fatal\n");
    write(root() / "config.json", "{\"token\":\"secret\"}");
    const fs::path outside = write(home.path() / "private.txt", "not yours\n");
    // A crash file name that is really a link to a file elsewhere.
    fs::create_symlink(outside, root() / "hs_err_pid666.log");
    // And a link to a folder elsewhere that holds a crash file.
    write(home.path() / "elsewhere" / "hs_err_pid5.log", "elsewhere\n");
    fs::create_directories(root() / "sub");
    // Here the logs folder itself is the link, so a file in it has an ordinary name and still lies
    // outside the root. The call fails if logs() already exists, so nothing may be written there
    // earlier in this test.
    fs::create_directory_symlink(home.path() / "elsewhere", logs());

    struct Case {
        std::string path;
        // Left empty for the usual refusal, whose text is built from the path in the check below.
        std::string error;
    };
    const std::string listedPath = (root() / "hs_err_pid123.log").string();
    const std::vector<Case> cases{
        {"", "crash log path is empty"},
        {(root() / "config.json").string(), ""},
        {outside.string(), ""},
        {(root() / "hs_err_pid666.log").string(), ""},
        {(logs() / "hs_err_pid5.log").string(), ""},
        // The listed file by another spelling of its path.
        {(root() / "sub" / ".." / "hs_err_pid123.log").string(), ""},
        {(root() / "." / "hs_err_pid123.log").string(), ""},
        {listedPath + "/", ""},
        {(root() / "hs_err_pid124.log").string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Reads are matched on the exact path text: a detour through "sub/..", a "." step or a
        // trailing slash is refused even though it names the listed file.
        auto read = crashes.GetCrashLog(c.path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, c.error.empty() ? "crash log not in allowlist: " + c.path : c.error);
    }
    const auto listed = crashes.ListCrashLogs();
    ASSERT_EQ(listed.size(), 1u) << "links leading out of the install root are not listed";
    EXPECT_EQ(listed[0].Path, listedPath);
    auto read = crashes.GetCrashLog(listedPath);
    ASSERT_TRUE(read) << read.error().message;
    // The control: the path exactly as listed can be read.
    EXPECT_EQ(read->Content, "fatal\n");
}

// A link is judged by where it ends up, so one that stays within the root and its logs folder is
// accepted.
TEST_F(CrashLogsTest, LinkInsideTheAllowedFoldersIsReadable) {
    write(logs() / "hs_err_pid1.log", "moved\n");
    fs::create_symlink(logs() / "hs_err_pid1.log", root() / "hs_err_pid2.log");
    auto read = crashes.GetCrashLog((root() / "hs_err_pid2.log").string());
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->Content, "moved\n");
    // The pid comes from the name of the link, 2, and not from its target, which is called
    // hs_err_pid1.log.
    EXPECT_EQ(read->Summary.PID, 2);
}

TEST_F(CrashLogsTest, ReadsAtMostOneMebibyte) {
    // Three times the limit of 1048576 bytes, so the cut is certain.
    const std::string big(3 * 1048576, 'x');
    const fs::path path = write(root() / "hs_err_pid5.log", big);
    const fs::path small = write(root() / "replay_pid5.log", std::string(1048576, 'y'));

    auto read = crashes.GetCrashLog(path.string());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Content.size(), 1048576u);
    EXPECT_TRUE(read->Truncated);
    // The summary gives the size of the file on disk, not of the part that was read, so a reader
    // can tell how much is left out.
    EXPECT_EQ(read->Summary.Size, 3 * 1048576);
    const Json json = toJson(*read);
    EXPECT_EQ(json["truncated"], true);
    EXPECT_EQ(json["pid"], 5);
    EXPECT_EQ(json["kind"], "hs_err");

    // A file of exactly the limit comes back whole and must not be marked as truncated.
    auto exact = crashes.GetCrashLog(small.string());
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->Content.size(), 1048576u);
    EXPECT_FALSE(exact->Truncated);
}

TEST_F(CrashLogsTest, SnippetIsTheNewestFatalErrorFile) {
    // With no fatal error file there is no error, just an empty path.
    EXPECT_EQ(findHsErrSnippet(root()).path, "");
    touchAt(write(root() / "hs_err_pid1.log", "old"), 10);
    // The newest hs_err file wins although it lies in the logs folder. Its 40000 bytes are cut to
    // 32768 (32 KiB).
    touchAt(write(logs() / "hs_err_pid2.log", std::string(40000, 'n')), 20);
    // Newer than both others, yet passed over, because replay files do not count as fatal error
    // files.
    touchAt(write(root() / "replay_pid3.log", "newer replay"), 30);

    const HsErrSnippet snippet = findHsErrSnippet(root());
    EXPECT_EQ(snippet.path, (logs() / "hs_err_pid2.log").string());
    EXPECT_EQ(snippet.text, std::string(32768, 'n'));
}

// ---- the crash relay ----

class CrashRelayTest : public LogFixture {
protected:
    // Gives a start time in the past, so a test can pretend that the client ran for a while
    // without waiting.
    std::chrono::system_clock::time_point startedAgo(std::chrono::milliseconds ago) {
        return std::chrono::system_clock::now() - ago;
    }
    // Parses the body of the latest request, so it is for use after a relay has been sent.
    Json relayBody() const { return Json::parse(wire.last().body); }
    // The notification expected for exit code 1; tests with another code compare the text
    // themselves.
    const std::pair<std::string, std::string> kNote{"Halvo client exited unexpectedly",
                                                    "Exit code 1. Support bundle is preparing in the launcher."};
};

TEST_F(CrashRelayTest, ExitCodeZeroDoesNothing) {
    // Signed in on purpose: a missing account would also keep the wire quiet, and then the exit
    // code would not be what is tested.
    signedInAs(tokenOf('a'));
    crashes.reportJVMCrash(0, startedAgo(std::chrono::seconds(5)));
    EXPECT_TRUE(shell.notes().empty());
    EXPECT_EQ(wire.count(), 0u);
}

// Without a token nothing is posted, but the user still hears about the crash.
TEST_F(CrashRelayTest, SignedOutOnlyNotifies) {
    crashes.reportJVMCrash(1, startedAgo(std::chrono::seconds(5)));
    ASSERT_EQ(shell.notes().size(), 1u);
    EXPECT_EQ(shell.notes()[0], kNote);
    EXPECT_EQ(wire.count(), 0u);
}

TEST_F(CrashRelayTest, RelaysTheClientLogTailAndTheFatalErrorFile) {
    signedInAs(tokenOf('a'));
    route("/api/launcher/crash-relay", 200, "{}");
    write(root() / "version.txt", "1.4.2\n");
    // 20 000 bytes of client log: the relay carries the whole lines of its last 16 KiB.
    write(logs() / "session-latest.txt", numberedLines(1666) + "last line\n");
    write(root() / "hs_err_pid42.log", "# A fatal error has been detected\n");

    crashes.reportJVMCrash(-1, startedAgo(std::chrono::milliseconds(90'000)));

    ASSERT_EQ(shell.notes().size(), 1u);
    EXPECT_EQ(shell.notes()[0].second, "Exit code -1. Support bundle is preparing in the launcher.");
    // Checked before last() is used, and it also shows that one crash makes one post.
    ASSERT_EQ(wire.count(), 1u);
    const HttpRequest request = wire.last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://service.test/api/launcher/crash-relay");
    EXPECT_EQ(request.headers.get("Authorization"), "Bearer " + tokenOf('a'));

    const Json body = relayBody();
    EXPECT_EQ(body["client_version"], "1.4.2");
    EXPECT_EQ(body["exit_code"], -1);
    // The clock keeps running after the start time is computed, so the duration is at least 90
    // seconds; the upper bound leaves room for a slow machine.
    EXPECT_GE(body["duration_ms"].get<std::int64_t>(), 90'000);
    EXPECT_LT(body["duration_ms"].get<std::int64_t>(), 120'000);
    const std::string tail = body["tail"];
    EXPECT_LE(tail.size(), 16384u);
    // Dropping the broken first line costs at most 11 of its 12 bytes, hence the lower bound.
    EXPECT_GT(tail.size(), 16384u - 12);
    EXPECT_TRUE(tail.starts_with("line ")) << "starts at a whole line";
    EXPECT_TRUE(tail.ends_with("last line\n"));
    EXPECT_EQ(body["hs_err_path"], (root() / "hs_err_pid42.log").string());
    EXPECT_EQ(body["hs_err_tail"], "# A fatal error has been detected\n");
    EXPECT_NE(log().find("crash-relay: submitted (exit=-1)"), std::string::npos);
}

// The fallback has a smaller limit, 4096 bytes. Of 1000 lines of 12 bytes, the last 341 whole ones
// fit, which makes 4092.
TEST_F(CrashRelayTest, WithoutAClientLogTheTailIsTheLauncherLog) {
    signedInAs(tokenOf('a'));
    route("/api/launcher/crash-relay", 200, "{}");
    write(launcherLog(), numberedLines(1000));

    crashes.reportJVMCrash(3, startedAgo(std::chrono::seconds(1)));
    const Json body = relayBody();
    const std::string tail = body["tail"];
    EXPECT_LE(tail.size(), 4096u);
    EXPECT_GT(tail.size(), 4096u - 12);
    EXPECT_TRUE(tail.starts_with("line "));
    EXPECT_TRUE(tail.ends_with("line 001000\n"));
    // Neither a fatal error file nor version.txt was written, and these fields then carry empty
    // strings.
    EXPECT_EQ(body["hs_err_path"], "");
    EXPECT_EQ(body["hs_err_tail"], "");
    EXPECT_EQ(body["client_version"], "");
}

TEST_F(CrashRelayTest, WithNoLogsTheTailIsEmpty) {
    signedInAs(tokenOf('a'));
    // Takes away the fallback as well. Removing a file that is not there is no error, so this
    // works whether or not the fixture made one.
    fs::remove(launcherLog());
    route("/api/launcher/crash-relay", 200, "{}");
    crashes.reportJVMCrash(3, startedAgo(std::chrono::seconds(1)));
    EXPECT_EQ(relayBody()["tail"], "");
}

TEST_F(CrashRelayTest, AFailedRelayIsLoggedAndStillNotifies) {
    signedInAs(tokenOf('a'));
    route("/api/launcher/crash-relay", 503, R"({"error":"relay unavailable"})");
    // Goes through the callable that crashReporter hands out instead of calling reportJVMCrash
    // directly, so this path is covered too.
    auto reporter = crashes.crashReporter();
    reporter(1, startedAgo(std::chrono::seconds(1)));
    EXPECT_EQ(shell.notes().size(), 1u);
    // The reason in the log is the error field of the JSON answer, not the bare status code.
    EXPECT_NE(log().find("crash-relay post failed: relay unavailable"), std::string::npos);
}

}  // namespace
}  // namespace halvo::test
