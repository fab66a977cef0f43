// Exclusive, flushed copies of files and runtime trees: permission bits,
// links copied as links, irregular entries refused, and no half-written
// target left behind.
#include "release/file_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_home.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Uses lstat, so a symlink would show its own mode and not that of its target. The mask leaves out
// the file type.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Pins the umask, so the modes seen do not depend on the shell that runs the tests, and puts it
// back because it belongs to the whole process.
class FileCopy : public ::testing::Test {
protected:
    void SetUp() override { previousUmask = ::umask(022); }
    void TearDown() override { ::umask(previousUmask); }

    test::TempHome home;
    // Initialised from home, so it has to stay declared after it.
    fs::path dir = home.path();
    mode_t previousUmask = 0;
};

TEST_F(FileCopy, CopiesBytesAndTheSourcePermissionBits) {
    // 200003 bytes with a distinct tail, so a copy that stops early or repeats a block differs
    // from the source.
    writeFile(dir / "tool", std::string(200000, 'x') + "end");
    fs::permissions(dir / "tool", static_cast<fs::perms>(0750));
    // The 0600 passed in is not what the copy ends with: the source's 0750 wins.
    ASSERT_TRUE(copyRegularFile(dir / "tool", dir / "copy", static_cast<fs::perms>(0600)));
    EXPECT_EQ(readFile(dir / "copy"), readFile(dir / "tool"));
    EXPECT_EQ(modeOf(dir / "copy"), 0750u);
}

TEST_F(FileCopy, NeverOverwritesAndLeavesNoPartialTarget) {
    writeFile(dir / "a", "new");
    writeFile(dir / "b", "existing");
    // The target is created exclusively, so an existing file is an error and keeps its content.
    auto taken = copyRegularFile(dir / "a", dir / "b", static_cast<fs::perms>(0644));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, "open " + (dir / "b").string() + ": file exists");
    EXPECT_EQ(readFile(dir / "b"), "existing");

    // The message names the source, and no empty target may be left from the attempt.
    auto missing = copyRegularFile(dir / "nothing", dir / "c", static_cast<fs::perms>(0644));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "open " + (dir / "nothing").string() + ": no such file or directory");
    EXPECT_FALSE(fs::exists(dir / "c"));

    // A folder opens but cannot be read: the target made for it goes again.
    fs::create_directory(dir / "folder");
    auto unreadable = copyRegularFile(dir / "folder", dir / "d", static_cast<fs::perms>(0644));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message, "read " + (dir / "folder").string() + ": is a directory");
    EXPECT_FALSE(fs::exists(dir / "d"));
}

TEST_F(FileCopy, TreesKeepModesAndLinkTexts) {
    const fs::path src = dir / "jre";
    writeFile(src / "bin" / "java", "elf");
    writeFile(src / "lib" / "jvm.cfg", "cfg");
    writeFile(src / "lib" / "server" / "libjvm.so", "so");
    // Three different modes, so that a tree copied with one fixed mode for files or folders would
    // fail the checks.
    fs::permissions(src / "bin" / "java", static_cast<fs::perms>(0755));
    fs::permissions(src / "lib" / "jvm.cfg", static_cast<fs::perms>(0640));
    fs::permissions(src / "lib", static_cast<fs::perms>(0750));
    // A relative target: the copy must keep this text as it stands, not resolve it to a path in
    // the source tree.
    fs::create_symlink("server/libjvm.so", src / "lib" / "libjvm.so");
    // Points nowhere, so copying it by following the link would fail.
    fs::create_symlink("/nowhere/at/all", src / "dangling");

    ASSERT_TRUE(copyTree(src, dir / "copy"));
    EXPECT_EQ(readFile(dir / "copy" / "lib" / "server" / "libjvm.so"), "so");
    EXPECT_EQ(modeOf(dir / "copy" / "bin" / "java"), 0755u);
    EXPECT_EQ(modeOf(dir / "copy" / "lib" / "jvm.cfg"), 0640u);
    EXPECT_EQ(modeOf(dir / "copy" / "lib"), 0750u);
    ASSERT_TRUE(fs::is_symlink(dir / "copy" / "lib" / "libjvm.so"));
    EXPECT_EQ(fs::read_symlink(dir / "copy" / "lib" / "libjvm.so"), "server/libjvm.so");
    EXPECT_EQ(fs::read_symlink(dir / "copy" / "dangling"), "/nowhere/at/all");

    // The top folder must be new as well; a second copy is refused instead of being merged into
    // the first.
    auto again = copyTree(src, dir / "copy");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "mkdir " + (dir / "copy").string() + ": file exists");
}

TEST_F(FileCopy, RefusesWhatIsNotAFolderOrNotARegularEntry) {
    writeFile(dir / "file", "");
    // The link leads to a real folder, yet as the top of a tree it is refused: the source is
    // judged without following links.
    fs::create_directory_symlink(dir, dir / "link-to-folder");
    for (const char* name : {"file", "link-to-folder"}) {
        auto copied = copyTree(dir / name, dir / "out");
        ASSERT_FALSE(copied) << name;
        EXPECT_EQ(copied.error().message, "source is not a directory: " + (dir / name).string());
        // The source is checked before the target folder is made, so a refusal leaves nothing
        // behind.
        EXPECT_FALSE(fs::exists(dir / "out"));
    }

    // Entries are copied in name order; the first irregular one ends the
    // copy and what came before it stays.
    const fs::path src = dir / "src";
    writeFile(src / "a", "a");
    writeFile(src / "z", "z");
    // Opening a pipe for reading blocks until a writer appears, so the entry's type has to be
    // tested before any open.
    ASSERT_EQ(::mkfifo((src / "m-pipe").c_str(), 0600), 0);
    auto copied = copyTree(src, dir / "out");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message, "unsupported bundled runtime entry: " + (src / "m-pipe").string());
    EXPECT_TRUE(fs::exists(dir / "out" / "a"));
    EXPECT_FALSE(fs::exists(dir / "out" / "m-pipe"));
    // "z" sorts behind "m-pipe" and is never reached.
    EXPECT_FALSE(fs::exists(dir / "out" / "z"));
}

}  // namespace
}  // namespace halvo
