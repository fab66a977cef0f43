// The purges of the game cache and the client jar: their counts, their
// refusal while the game runs, and the JSON the page reads.
#include "session/purge.hpp"

#include <string>

#include "session/session_methods.hpp"
#include "session_fixture.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;
using test::kSleepUntilKilled;
using test::readFile;
using test::writeFile;

class PurgeTest : public test::SessionFixture {};

TEST_F(PurgeTest, CacheIsCountedEmptiedAndRecreated) {
    const fs::path cache = root() / "game";
    const std::string path = cache.string();
    // A missing cache folder counts as success with notFound set. The whole JSON object is
    // compared, so a key too many fails as well: notFound appears here and in no other result of
    // this test.
    EXPECT_EQ(toJson(PurgeClientCache(session())),
              (Json{{"ok", true}, {"notFound", true}, {"path", path}, {"bytesFreed", 0}, {"filesRemoved", 0}}));

    writeFile(cache / "sub" / "a", std::string(10, 'a'));
    writeFile(cache / "sub" / "b", std::string(20, 'b'));
    // The two files give 10 + 20 = 30 bytes. filesRemoved is 3 because the folder "sub" counts as
    // an entry too, while the cache folder itself does not.
    EXPECT_EQ(toJson(PurgeClientCache(session())),
              (Json{{"ok", true}, {"path", path}, {"bytesFreed", 30}, {"filesRemoved", 3}}));
    // Fatal, because is_empty throws when the path does not exist.
    ASSERT_TRUE(fs::is_directory(cache));
    EXPECT_TRUE(fs::is_empty(cache));

    // The folder has to go first, or no file could be written under its name.
    fs::remove_all(cache);
    writeFile(cache, "not a folder");
    EXPECT_EQ(toJson(PurgeClientCache(session())), (Json{{"ok", false},
                                                         {"path", path},
                                                         {"bytesFreed", 0},
                                                         {"filesRemoved", 0},
                                                         {"error", "cache path is not a directory"}}));
}

TEST_F(PurgeTest, JarAloneIsDeletedSoTheNextCheckRepairsTheBundle) {
    const std::string jar = (root() / "Halvo.jar").string();
    test::SignedClient c = installClient();
    // bytesFreed has to match the size of the signed jar exactly, and the count covers the jar
    // alone.
    EXPECT_EQ(toJson(PurgeClientJar(session())),
              (Json{{"ok", true}, {"path", jar}, {"bytesFreed", c.jar.size()}, {"filesRemoved", 1}}));
    EXPECT_FALSE(fs::exists(jar));
    // The manifest and both signatures stay behind, so the install root still describes the
    // release whose jar is gone.
    EXPECT_EQ(readFile(root() / "Halvo.jar.release.json"), c.manifest);
    EXPECT_TRUE(fs::exists(root() / "Halvo.jar.ed25519"));
    EXPECT_TRUE(fs::exists(root() / "Halvo.jar.release.json.ed25519"));

    // Purging again is no error: with the jar gone the answer is ok with notFound and zero counts.
    EXPECT_EQ(toJson(PurgeClientJar(session())),
              (Json{{"ok", true}, {"notFound", true}, {"path", jar}, {"bytesFreed", 0}, {"filesRemoved", 0}}));

    // A folder in the jar's place cannot be deleted as a file.
    fs::create_directories(root() / "Halvo.jar" / "inside");
    const PurgeResult blocked = PurgeClientJar(session());
    EXPECT_FALSE(blocked.OK);
    // Only the start of the message is fixed, since the rest comes after the path and may differ
    // between systems.
    EXPECT_TRUE(blocked.Error.starts_with("remove " + jar + ": ")) << blocked.Error;
}

TEST_F(PurgeTest, BothPurgesRefuseWhileTheGameRunsAndTouchNothing) {
    installJava(root() / "jre", kSleepUntilKilled);
    installClient();
    writeFile(root() / "game" / "main_file_cache.dat", "cache");
    ASSERT_TRUE(session().launchGame());
    ASSERT_TRUE(session().IsGameRunning());

    // This refusal leaves the path empty, unlike the "not a directory" failure, which names it.
    EXPECT_EQ(
        toJson(PurgeClientCache(session())),
        (Json{{"ok", false},
              {"path", ""},
              {"bytesFreed", 0},
              {"filesRemoved", 0},
              {"error", "game is running — close the client first (purge locks main_file_cache.dat on Windows)"}}));
    EXPECT_EQ(PurgeClientJar(session()).Error, "game is running — close the client first (JVM holds Halvo.jar open)");
    // The third argument is the name shown in the message: "version.txt" takes the place of
    // "Halvo.jar" in otherwise the same sentence.
    EXPECT_EQ(purgeJarAt(session(), root() / "version.txt", "version.txt").Error,
              "game is running — close the client first (JVM holds version.txt open)");
    EXPECT_TRUE(fs::exists(root() / "Halvo.jar"));
    EXPECT_EQ(readFile(root() / "game" / "main_file_cache.dat"), "cache");

    // Waits for the stopped event and the crash report, so the purge after it meets a session that
    // has really ended. The refusal is tied to the running game and does not outlast it.
    stopAndWait();
    EXPECT_TRUE(PurgeClientJar(session()).OK);
}

TEST_F(PurgeTest, SessionMethodsAreBoundByTheirPageNames) {
    MethodTable table;
    registerSessionMethods(table, session());
    // The complete list is compared, in alphabetical order, so a method added to or renamed in the
    // table has to be changed here too.
    EXPECT_EQ(table.names(), (std::vector<std::string>{"IsGameRunning", "PlayGame", "PurgeClientCache",
                                                       "PurgeClientJar", "RunPostLoginFlow", "StopGame"}));
    EXPECT_EQ((*table.find("IsGameRunning"))(Json::array()), Json(false));
    // Stopping with no game running answers null and not an error.
    EXPECT_EQ((*table.find("StopGame"))(Json::array()), Json(nullptr));
    auto purged = (*table.find("PurgeClientJar"))(Json::array());
    // Checked before the dereference below. No client was installed in this test, hence notFound.
    ASSERT_TRUE(purged);
    EXPECT_EQ((*purged)["notFound"], true);
}

}  // namespace
}  // namespace halvo
