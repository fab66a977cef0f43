// The log window's reads: deltas that follow a growing or replaced log,
// whole logs for copying, and their failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "log_fixture.hpp"

namespace halvo::test {
namespace {

// Reads the client and launcher logs through the viewer as the log window does. A delta read takes
// the offset where the last one ended, and for the client log also its path, and either continues
// there or starts over with fullReset set. Full reads return the log up to a limit and hold no
// position to continue from. The tests write, replace or lock the files between reads and check
// the snapshots and the error texts.
class LogViewerTest : public LogFixture {};

TEST_F(LogViewerTest, NoLogsGiveEmptySnapshots) {
    fs::remove(launcherLog());
    // All five reads run while the list is built, before the first check. Having no log is a
    // success with an empty path, not an error.
    for (auto read : {viewer.GetClientLogDelta("", 0, 262144), viewer.GetClientLogFull(), viewer.GetClientLogTail(0),
                      viewer.GetLauncherLogDelta(0, 131072), viewer.GetLauncherLogFull()}) {
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_TRUE(read->Path.empty());
        EXPECT_TRUE(read->Content.empty());
    }
    // A folder where the launcher log belongs is no log either.
    fs::create_directories(launcherLog());
    EXPECT_TRUE(viewer.GetLauncherLogDelta(0, 100)->Path.empty());
    EXPECT_TRUE(viewer.GetLauncherLogFull()->Path.empty());
}

TEST_F(LogViewerTest, ClientDeltaFollowsTheLogAndStartsOverOnANewOne) {
    const fs::path latest = write(logs() / "session-latest.txt", "one\ntwo\n");
    auto first = viewer.GetClientLogDelta("", 0, 262144);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Path, latest.string());
    EXPECT_EQ(first->Source, "session-latest.txt");
    EXPECT_EQ(first->Content, "one\ntwo\n");
    EXPECT_TRUE(first->FullReset);

    // Nothing new.
    auto same = viewer.GetClientLogDelta(first->Path, first->ToOffset, 262144);
    // The offsets stay at 8, the length of the first two lines, so an unchanged log can be asked
    // for again and again.
    ASSERT_TRUE(same);
    EXPECT_EQ(same->Content, "");
    EXPECT_EQ(same->FromOffset, 8);
    EXPECT_EQ(same->ToOffset, 8);
    EXPECT_FALSE(same->FullReset);

    // The log grows.
    write(latest, "one\ntwo\nthree\n");
    // The path is the same and the 14 bytes reach past offset 8, so only the 6 new bytes come
    // back.
    auto grown = viewer.GetClientLogDelta(first->Path, first->ToOffset, 262144);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->Content, "three\n");
    EXPECT_EQ(grown->FromOffset, 8);
    EXPECT_EQ(grown->ToOffset, 14);
    EXPECT_FALSE(grown->FullReset);

    // The game started over: the new log is shorter than the last offset.
    write(latest, "new\n");
    // The new log has 4 bytes and the last offset was 14, so that offset cannot belong to this
    // file.
    auto restarted = viewer.GetClientLogDelta(first->Path, grown->ToOffset, 262144);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->Content, "new\n");
    EXPECT_TRUE(restarted->FullReset);
}

TEST_F(LogViewerTest, ClientDeltaUnderAnotherPathStartsOver) {
    // The page last read "client.log" up to its end; now the game writes
    // "session-latest.txt", which is longer than that offset.
    const fs::path old = write(root() / "client.log", "old log\n");
    write(logs() / "session-latest.txt", "first\nsecond\nthird\n");
    // The new log has 19 bytes, so the offset 8 alone would look valid and the read would begin
    // with "cond". Only the changed path shows that the offset belongs to another file.
    auto read = viewer.GetClientLogDelta(old.string(), 8, 262144);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Source, "session-latest.txt");
    EXPECT_EQ(read->Content, "first\nsecond\nthird\n");
    EXPECT_EQ(read->FromOffset, 0);
    EXPECT_TRUE(read->FullReset);
}

TEST_F(LogViewerTest, LauncherDeltaAndFullRead) {
    write(launcherLog(), "a\nb\n");
    // Offset 2 is just after "a\n", so only the second line is new.
    auto delta = viewer.GetLauncherLogDelta(2, 131072);
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->Source, "launcher.log");
    EXPECT_EQ(delta->Path, launcherLog().string());
    EXPECT_EQ(delta->Content, "b\n");

    auto full = viewer.GetLauncherLogFull();
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Content, "a\nb\n");
    EXPECT_EQ(full->Size, 4);
    EXPECT_EQ(full->FromOffset, 0);
    // A full read leaves both offsets at 0 although it returned 4 bytes, so its end cannot be used
    // as the start of a delta.
    EXPECT_EQ(full->ToOffset, 0);
    EXPECT_FALSE(full->FullReset);
    // The modification time is taken from the snapshot itself, as it differs in each run; the
    // check is on the keys and the other values.
    EXPECT_EQ(toJson(*full), (Json{{"path", launcherLog().string()},
                                   {"source", "launcher.log"},
                                   {"content", "a\nb\n"},
                                   {"size", 4},
                                   {"modified_at", full->ModifiedAt},
                                   {"from_offset", 0},
                                   {"to_offset", 0},
                                   {"full_reset", false}}));
}

TEST_F(LogViewerTest, FullReadKeepsTheLast16MiB) {
    // The text is 5 bytes over the limit, exactly the length of "HEAD\n", so a correct cut removes
    // that line and nothing else.
    std::string text(kFullLogLimit + 5, 'a');
    text.replace(0, 5, "HEAD\n");
    text.replace(text.size() - 5, 5, "TAIL\n");
    write(logs() / "session-latest.txt", text);
    auto full = viewer.GetClientLogFull();
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Content.size(), static_cast<std::size_t>(kFullLogLimit));
    EXPECT_EQ(full->Size, kFullLogLimit + 5);
    EXPECT_TRUE(full->Content.ends_with("TAIL\n"));
    EXPECT_EQ(full->Content.find("HEAD"), std::string::npos);
}

TEST_F(LogViewerTest, LauncherLogThatCannotBeInspectedFails) {
    // A link to itself: neither absent nor a folder, and unreadable even for root.
    fs::create_directories(root());
    // Following the link never reaches a file, so both reads fail with the same cause. The full
    // read already fails when it inspects the path, the delta when it opens it, hence "stat" in
    // one text and "open" in the other.
    fs::create_symlink(launcherLog(), launcherLog());
    const std::string loop = launcherLog().string() + ": too many levels of symbolic links";

    auto full = viewer.GetLauncherLogFull();
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "could not stat launcher log: stat " + loop);
    auto delta = viewer.GetLauncherLogDelta(0, 100);
    ASSERT_FALSE(delta);
    EXPECT_EQ(delta.error().message, "could not read launcher log: open " + loop);
}

TEST_F(LogViewerTest, UnreadableLogsFailWithTheirTexts) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files regardless of their permissions";
    const fs::path client = write(logs() / "session-latest.txt", "secret\n");
    fs::permissions(client, fs::perms::none);
    write(launcherLog(), "launcher\n");
    fs::permissions(launcherLog(), fs::perms::none);

    auto tail = viewer.GetClientLogTail(100);
    ASSERT_FALSE(tail);
    // The tail names only the file, while the delta below adds the cause.
    EXPECT_EQ(tail.error().message, "could not read client log at " + client.string());
    auto delta = viewer.GetClientLogDelta("", 0, 100);
    ASSERT_FALSE(delta);
    EXPECT_EQ(delta.error().message,
              "could not read client log at " + client.string() + ": open " + client.string() + ": permission denied");
    auto launcher = viewer.GetLauncherLogDelta(0, 100);
    ASSERT_FALSE(launcher);
    EXPECT_TRUE(launcher.error().message.starts_with("could not read launcher log: open "));
    EXPECT_TRUE(viewer.GetLauncherLogFull().error().message.starts_with("could not read launcher log: "));

    // A launcher log whose folder cannot be searched cannot be inspected.
    fs::permissions(client, fs::perms::owner_read);
    // Without the search permission on the folder, even looking up the file inside it fails, so
    // the error comes from the inspection and not from the read.
    fs::permissions(root(), fs::perms::owner_write);
    auto full = viewer.GetLauncherLogFull();
    // The permissions come back before the checks, because a failing ASSERT returns at once and
    // would leave a folder that cannot be cleaned up.
    fs::permissions(root(), fs::perms::owner_all);
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().message.starts_with("could not stat launcher log: ")) << full.error().message;
}

}  // namespace
}  // namespace halvo::test
