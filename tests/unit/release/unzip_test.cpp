/*
 * Builds real zip archives with libzip in a temporary home, extracts them with unzipTo and
 * compares the files, modes, error texts and progress reports with what each test expects. The
 * fixture fixes the umask and names the archive and the destination, makeZip fills the archive,
 * and Recorder collects the reports in the order they arrive. The archive path is reused within a
 * test, so each makeZip replaces the one before it. The large tests put the same checks to 125
 * entries, where the outcome must not depend on which entry finishes first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "release/download.hpp"
#include "support/temp_home.hpp"

namespace halvo {
namespace {

// UnixFolder is added as an ordinary empty entry whose Unix mode alone says folder, so its name
// needs no trailing slash. Folder goes through zip_dir_add, which ends the name with one.
enum class Kind { File, Folder, UnixFolder, ExecutableFile };

struct ZipEntry {
    std::string name;
    std::string content;
    Kind kind = Kind::File;
};

// Writes the entries, in order, as a zip archive. Stored (not deflated)
// when `stored`, so a test can find and damage an entry's bytes.
void makeZip(const fs::path& path, const std::vector<ZipEntry>& entries, bool stored = false) {
    int err = 0;
    // ZIP_TRUNCATE empties an archive left by an earlier case, so looping tests never extract old
    // entries.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // ASSERT macros return from makeZip only. The calling test carries on, already marked as
    // failed.
    ASSERT_NE(archive, nullptr) << err;
    for (const auto& e : entries) {
        zip_int64_t index = -1;
        if (e.kind == Kind::Folder) {
            index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // libzip frees the copy with the archive (an empty entry has none).
            char* copy = nullptr;
            if (!e.content.empty()) {
                // Must come from malloc, because libzip releases the buffer with free.
                copy = static_cast<char*>(std::malloc(e.content.size()));
                std::memcpy(copy, e.content.data(), e.content.size());
            }
            // The last argument, 1, hands the copy over to libzip. A pointer into `content` would
            // not do here, as freeing it would corrupt the string.
            zip_source_t* source = zip_source_buffer(archive, copy, e.content.size(), 1);
            index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_RAW);
            if (stored) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
        ASSERT_GE(index, 0) << e.name << ": " << zip_strerror(archive);
        const auto at = static_cast<zip_uint64_t>(index);
        // Zip keeps the Unix mode in the upper 16 bits of the external attributes, hence the
        // shift. The file type bits go in too, since they are what marks the entry as a folder.
        if (e.kind == Kind::UnixFolder)
            zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, (S_IFDIR | 0755u) << 16);
        if (e.kind == Kind::ExecutableFile)
            zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, (S_IFREG | 0700u) << 16);
    }
    // The sources are read and the archive is written only now, so the file can't be used before
    // this succeeds.
    ASSERT_EQ(zip_close(archive), 0);
}

using ReportList = std::vector<std::tuple<std::string, std::string, int>>;

// The sink holds a pointer to its Recorder, which must therefore outlive the extraction. Title and
// detail arrive as views and are copied into strings, so they stay valid after the callback
// returns.
struct Recorder {
    ReportList reports;
    ProgressSink sink() {
        return [this](std::string_view t, std::string_view d, int p) { reports.emplace_back(t, d, p); };
    }
};

// Keeps the permission, setuid, setgid and sticky bits and drops the file type. If stat fails, the
// zeroed struct makes the result 0 after the failure is recorded.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class UnzipTest : public ::testing::Test {
protected:
    // The umask belongs to the whole process and decides the modes of new files: with 022, a file
    // asked for as 0666 becomes 0644. Fixing it keeps the mode checks independent of the user's
    // shell, and TearDown puts the old one back for later tests.
    void SetUp() override { previousMask_ = ::umask(022); }
    void TearDown() override { ::umask(previousMask_); }

    fs::path archive() const { return home.path() / "jre-linux-x64.zip"; }
    fs::path out() const { return home.path() / "out"; }

    test::TempHome home;

private:
    mode_t previousMask_ = 0;
};

// No entry names jre/bin, so unzipTo has to create it as the parent of java. Folders count towards
// the position but send no report: java is entry 2 of 4, giving 50, and release is entry 3, giving
// 75.
TEST_F(UnzipTest, ExtractsEveryEntryAndReportsFilesOnly) {
    makeZip(archive(), {{"jre/", "", Kind::Folder},
                        {"jre/bin/java", "#!/bin/sh\n", Kind::ExecutableFile},
                        {"jre/release", "JAVA_VERSION=\"21\"\n"},
                        {"jre/lib/", "", Kind::Folder}});
    Recorder recorder;
    auto done = unzipTo(archive(), out(), recorder.sink());
    ASSERT_TRUE(done) << done.error().message;

    EXPECT_EQ(test::readFile(out() / "jre/bin/java"), "#!/bin/sh\n");
    EXPECT_EQ(test::readFile(out() / "jre/release"), "JAVA_VERSION=\"21\"\n");
    EXPECT_TRUE(fs::is_directory(out() / "jre/lib"));
    // Stored permissions are not restored: files 666 and folders 755 under the umask.
    EXPECT_EQ(modeOf(out() / "jre/bin/java"), 0644u);
    EXPECT_EQ(modeOf(out() / "jre/bin"), 0755u);
    EXPECT_EQ(modeOf(out() / "jre/lib"), 0755u);

    // The last entry is a folder, so there is no 100 % report.
    EXPECT_EQ(recorder.reports, (ReportList{{"Extracting", "2 / 4 files", 50}, {"Extracting", "3 / 4 files", 75}}));
    EXPECT_TRUE(unzipTo(archive(), out(), nullptr)) << "again over the same files, without a sink";
}

// Names are judged by where they end up, not by whether they contain dots. From out, a/../../x
// goes to out/a, back to out, up to home and ends at home/x, so it is refused. By contrast a/../b
// ends at out/b, and ..foo is just a file name.
TEST_F(UnzipTest, RefusesEntriesThatEscapeTheDestination) {
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        std::string error;                 // empty: extracts
        std::vector<std::string> present;  // below out()
        std::vector<std::string> absent;   // below home
    };
    // The absent lists also show when the check happens: out/after proves that extraction stops at
    // the bad entry, and out/a that no folder is made for a refused name.
    const Case cases[] = {
        {"parent",
         {{"first", "1"}, {"../x", "x"}, {"after", "2"}},
         "zip entry escapes destination: ../x",
         {"first"},
         {"x", "out/after"}},
        {"climbs out through a folder",
         {{"a/../../x", "x"}},
         "zip entry escapes destination: a/../../x",
         {},
         {"x", "out/a"}},
        {"resolve to the destination itself", {{"./", "", Kind::Folder}, {"a/..", "", Kind::UnixFolder}}, "", {}, {}},
        {"stay inside", {{"/abs/y", "y"}, {"a/../b", "b"}, {"..foo", "f"}}, "", {"abs/y", "b", "..foo"}, {}},
    };
    for (const auto& c : cases) {
        // Leftovers from an earlier case could satisfy `present` or break `absent`.
        fs::remove_all(out());
        makeZip(archive(), c.entries);
        auto done = unzipTo(archive(), out(), nullptr);
        if (c.error.empty()) {
            EXPECT_TRUE(done) << c.name << ": " << done.error().message;
        } else {
            ASSERT_FALSE(done) << c.name;
            EXPECT_EQ(done.error().message, c.error) << c.name;
        }
        for (const auto& p : c.present) EXPECT_TRUE(fs::exists(out() / p)) << c.name << ": " << p;
        for (const auto& p : c.absent) EXPECT_FALSE(fs::exists(home.path() / p)) << c.name << ": " << p;
    }
}

// The last case fails with the text of ELOOP, which open gives for a symbolic link in the final
// position when told not to follow it.
TEST_F(UnzipTest, NeverFollowsASymbolicLinkAlreadyInTheDestination) {
    // Links planted in the destination point at a folder and a file outside it.
    const fs::path outside = home.path() / "outside";
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        std::string error;
    };
    const Case cases[] = {
        {"a link on the way", {{"jre/bin/java", "x"}}, "zip entry passes through a symbolic link: jre/bin/java"},
        {"a folder entry that is a link", {{"jre/", "", Kind::Folder}},
         "zip entry passes through a symbolic link: jre/"},
        {"a link as the file itself", {{"release", "x"}},
         fmt::format("open {}: too many levels of symbolic links", (out() / "release").string())},
    };
    for (const auto& c : cases) {
        fs::remove_all(out());
        fs::remove_all(outside);
        fs::create_directories(out());
        // With bin in place, a followed link would really create outside/bin/java, so the check
        // below can catch it.
        fs::create_directories(outside / "bin");
        test::writeFile(outside / "release", "kept");
        fs::create_directory_symlink(outside, out() / "jre");
        fs::create_symlink(outside / "release", out() / "release");
        makeZip(archive(), c.entries);
        auto done = unzipTo(archive(), out(), nullptr);
        ASSERT_FALSE(done) << c.name;
        EXPECT_EQ(done.error().message, c.error) << c.name;
        EXPECT_FALSE(fs::exists(outside / "bin" / "java")) << c.name;
        EXPECT_EQ(test::readFile(outside / "release"), "kept") << c.name;
    }
}

TEST_F(UnzipTest, ArchivesThatCannotBeReadFailWithTheReason) {
    auto missing = unzipTo(home.path() / "missing.zip", out(), nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "open " + (home.path() / "missing.zip").string() + ": no such file or directory");

    test::writeFile(archive(), "not a zip at all");
    auto garbage = unzipTo(archive(), out(), nullptr);
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().message, "zip: not a zip archive");

    // A damaged entry stops the extraction there; what came before stays.
    makeZip(archive(), {{"good", "fine bytes"}, {"bad", "DAMAGE-ME please"}, {"later", "never"}}, true);
    std::string bytes = test::readFile(archive());
    // The replacement has the same length, so every offset and size in the archive still holds and
    // only the checksum disagrees. This needs the stored form, as deflated data would not contain
    // the text.
    bytes.replace(bytes.find("DAMAGE-ME"), 9, "damage-me");
    test::writeFile(archive(), bytes);
    Recorder recorder;
    auto damaged = unzipTo(archive(), out(), recorder.sink());
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().message, "zip: checksum error");
    EXPECT_EQ(test::readFile(out() / "good"), "fine bytes");
    // Only the good entry is reported: 1 * 100 / 3 gives 33.
    EXPECT_EQ(recorder.reports, (ReportList{{"Extracting", "1 / 3 files", 33}}));
}

// Archives large enough to be inflated by several threads: the files and
// the reports must come out as an in-order extraction gives them.
class LargeUnzipTest : public UnzipTest {
protected:
    // The same seed gives the same bytes on every run, and random bytes hardly compress.
    static std::string noise(std::size_t size, unsigned seed) {
        std::mt19937 random(seed);
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        return bytes;
    }

    // Small files, a big incompressible one in the middle, and folders.
    static std::vector<ZipEntry> runtimeLike() {
        // Makes 125 entries: jre/, three d folders, 120 small files and the 6 MiB one at index 63.
        // File 75 goes to d40, because 75 / 40 * 40 is 40.
        std::vector<ZipEntry> entries{{"jre/", "", Kind::Folder}};
        for (int i = 0; i < 120; ++i) {
            if (i == 60) entries.push_back({"jre/lib/modules", noise(6 << 20, 7)});
            if (i % 40 == 0) entries.push_back({fmt::format("jre/d{}/", i), "", Kind::Folder});
            entries.push_back({fmt::format("jre/d{}/f{}", i / 40 * 40, i), noise(1000 + i * 37, i)});
        }
        return entries;
    }
};

TEST_F(LargeUnzipTest, ExtractsAndReportsInEntryOrder) {
    const auto entries = runtimeLike();
    makeZip(archive(), entries);
    Recorder recorder;
    auto done = unzipTo(archive(), out(), recorder.sink());
    ASSERT_TRUE(done) << done.error().message;

    ReportList expected;
    const auto n = static_cast<int>(entries.size());
    for (int i = 0; i < n; ++i) {
        const auto& e = entries[static_cast<std::size_t>(i)];
        if (e.kind == Kind::Folder) {
            EXPECT_TRUE(fs::is_directory(out() / e.name)) << e.name;
            continue;
        }
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of binary data.
        EXPECT_TRUE(test::readFile(out() / e.name) == e.content) << e.name;
        // The position counts folders as well: the first file is entry 3, so it reports "3 / 125
        // files" and 300 / 125 = 2 percent.
        expected.emplace_back("Extracting", fmt::format("{} / {} files", i + 1, n), (i + 1) * 100 / n);
    }
    EXPECT_EQ(recorder.reports, expected);
}

TEST_F(LargeUnzipTest, StopsAtTheFirstFailingEntryInOrder) {
    auto entries = runtimeLike();
    // A file where entry 31 needs a folder; the big entry comes later.
    const std::size_t failing = 31;
    // The inserted entry moves the big file to index 64, well after the failure. Entry 30 is a
    // file, so the last report must read "31 / 126 files".
    entries.insert(entries.begin() + failing, ZipEntry{"blocked/y", "y"});
    makeZip(archive(), entries);
    test::writeFile(out() / "blocked", "a file, not a folder");

    Recorder recorder;
    auto done = unzipTo(archive(), out(), recorder.sink());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "mkdir " + (out() / "blocked").string() + ": not a directory");
    for (std::size_t i = 0; i < failing; ++i) {
        if (entries[i].kind == Kind::Folder) continue;
        EXPECT_TRUE(test::readFile(out() / entries[i].name) == entries[i].content) << entries[i].name;
    }
    ASSERT_FALSE(recorder.reports.empty());
    EXPECT_EQ(std::get<1>(recorder.reports.back()), fmt::format("{} / {} files", failing, entries.size()))
        << "every entry before the failing one is reported, none after";
}

}  // namespace
}  // namespace halvo
