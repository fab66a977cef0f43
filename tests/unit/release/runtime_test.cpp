// The Java runtime: the archive rows, keeping, seeding, repairing and
// downloading the runtime with its messages, the pinned check of the
// archive, the rollback of a payload seed, the client seed, the clean-up
// mark, and the game cache probe.
#include "release/runtime.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "halvo/build_settings.hpp"
#include "release/client_install.hpp"
#include "release_fixture.hpp"
#include "service/device_facts.hpp"
#include "state/paths.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;
using test::kReleaseEndpoints;
using test::readFile;
using test::Report;
using test::sha256Hex;
using test::writeFile;

// A runtime folder with both marker files.
void makeRuntime(const fs::path& dir, const std::string& marker = "") {
    // These two files are what jreLooksValid looks for. The optional "release" text is there so
    // that a test can tell which copy of a runtime ended up installed.
    writeFile(dir / "bin" / "java", "#!/bin/sh\n");
    writeFile(dir / "lib" / "jvm.cfg", "-server KNOWN\n");
    if (!marker.empty()) writeFile(dir / "release", marker);
}

// A runtime archive as the service publishes it: one top folder
// "jdk-21.0.5+11-jre" holding the runtime.
std::string makeRuntimeZip(const fs::path& scratch) {
    int err = 0;
    zip_t* archive = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // Added first, so the folder is entry 0. The loop that sets the modes depends on this.
    zip_dir_add(archive, "jdk-21.0.5+11-jre/", ZIP_FL_ENC_UTF_8);
    auto add = [&](const char* name, const std::string& bytes) {
        // libzip reads a buffer source when the archive is closed, after `bytes` may be gone. The
        // source therefore gets its own strdup copy, and the final 1 tells libzip to free it.
        zip_source_t* source = zip_source_buffer(archive, strdup(bytes.c_str()), bytes.size(), 1);
        zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
    };
    add("jdk-21.0.5+11-jre/bin/java", "#!/bin/sh\n");
    add("jdk-21.0.5+11-jre/lib/jvm.cfg", "-server KNOWN\n");
    add("jdk-21.0.5+11-jre/release", "JAVA_VERSION=\"21.0.5\"\n");
    // Made on a Unix system: the launcher is executable, the rest is not.
    for (zip_uint64_t i = 0; i < 4; ++i) {
        const bool java = std::string_view(zip_get_name(archive, i, 0)).ends_with("/java");
        // libzip takes Unix modes in the upper 16 bits of the external attributes, file type
        // included: 040755 for the folder, 0100755 for bin/java and 0100644 for the other two
        // files.
        const zip_uint32_t mode = i == 0 ? 040755 : java ? 0100755 : 0100644;
        zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, mode << 16);
    }
    // The archive is written to disk by this call, so the file can be read only afterwards.
    zip_close(archive);
    std::string bytes = readFile(scratch);
    fs::remove(scratch);
    return bytes;
}

// Gives each test an archive in memory, a row pinned to it and a wire that serves it. A test
// changes one of these, or sets up folders, and then calls ensure().
class Runtime : public test::ReleaseFixture {
protected:
    void SetUp() override {
        ReleaseFixture::SetUp();
        archiveBytes = makeRuntimeZip(home.path() / "scratch.zip");
        // The size and hash are taken from the bytes just built, so an untouched fixture passes
        // the pins. A test that changes either side alone makes the download fail.
        row = RuntimeArchive{"jre-linux-x64.zip", kReleaseEndpoints.service("/runtimes/jre-linux-x64.zip"),
                             static_cast<std::int64_t>(archiveBytes.size()), sha256Hex(archiveBytes)};
        // The archive is asked for with a time suffix; anything else is 404.
        wire.answer([this](const HttpRequest& r) -> Result<HttpResponse> {
            // The lambda reads row, served and archiveBytes through `this` at the time of the
            // request, so a test can change them after SetUp and the answer follows.
            if (r.url.starts_with(row.url + "?t=")) return test::reply(served, archiveBytes);
            return test::reply(404, "not found");
        });
    }

    fs::path root() const { return home.root(); }
    fs::path java() const { return root() / "jre" / "bin" / "java"; }
    std::string log() const { return readFile(root() / "launcher.log"); }

    Result<void> ensure() {
        // Cleared on every call, so the reports a test compares belong to the latest run.
        reports.clear();
        return ensureJRE(env, root(), java(), row, [this](std::string_view t, std::string_view d, int p) {
            reports.push_back({std::string(t), std::string(d), p});
        });
    }
    // Lists the direct children of the install root, which exposes any archive or working folder
    // left behind. The log is skipped because it is expected to be there, and the names are sorted
    // because directory iteration has no fixed order.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root()))
            if (e.path().filename() != "launcher.log") names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string archiveBytes;
    RuntimeArchive row;
    int served = 200;
    std::vector<Report> reports;
};

TEST(RuntimeArchiveTest, RowsForEachSystemAndArchitecture) {
    const ServiceEndpoints endpoints{"https://service.test", "https://web.test", "", {}};
    struct Case {
        const char* system;
        const char* architecture;
        const char* file;  // nullptr: no row
        // Holds the expected error message instead when `file` is nullptr.
        const char* url;
    };
    // The Windows row uses the second endpoint, and its download name differs from the local file
    // name. The others come from the service endpoint. Names match exactly, so "Linux" with a
    // capital gets no row.
    const Case cases[] = {
        {"windows", "amd64", "jre-windows-x64.zip", "https://web.test/jre-win64.zip"},
        {"linux", "amd64", "jre-linux-x64.zip", "https://service.test/runtimes/jre-linux-x64.zip"},
        {"linux", "arm64", "jre-linux-arm64.zip", "https://service.test/runtimes/jre-linux-arm64.zip"},
        {"darwin", "amd64", "jre-macos-x64.zip", "https://service.test/runtimes/jre-macos-x64.zip"},
        {"darwin", "arm64", "jre-macos-arm64.zip", "https://service.test/runtimes/jre-macos-arm64.zip"},
        {"windows", "arm64", nullptr, "no bundled runtime for windows/arm64"},
        {"linux", "386", nullptr, "no bundled runtime for linux/386"},
        {"freebsd", "amd64", nullptr, "no bundled runtime for freebsd/amd64"},
        {"Linux", "amd64", nullptr, "no bundled runtime for Linux/amd64"},
    };
    for (const auto& c : cases) {
        auto row = jreArchive(endpoints, c.system, c.architecture);
        if (!c.file) {
            ASSERT_FALSE(row) << c.system << "/" << c.architecture;
            EXPECT_EQ(row.error().message, c.url);
            continue;
        }
        ASSERT_TRUE(row) << row.error().message;
        EXPECT_EQ(row->fileName, c.file);
        EXPECT_EQ(row->url, c.url);
        // Only the row for the system the test was built for carries the build's pins. The others
        // have size 0 and an empty hash, and ensureJRE refuses such a row, as the "no pins" case
        // below shows.
        const bool own = c.system == hostOperatingSystem() && c.architecture == hostArchitecture();
        EXPECT_EQ(row->size, own ? build::kRuntimeArchiveSize : 0) << c.file;
        EXPECT_EQ(row->sha256, own ? std::string(build::kRuntimeArchiveSHA256) : "") << c.file;
    }
}

TEST(RuntimeProbeTest, MarkersPayloadFolderAndDiagnosticText) {
    test::TempHome home;
    const fs::path dir = home.path() / "rt";
    EXPECT_FALSE(jreLooksValid(dir));
    // Empty files are enough in this test: the probe asks whether both markers exist, not what
    // they contain.
    writeFile(dir / "lib" / "jvm.cfg", "");
    EXPECT_FALSE(jreLooksValid(dir)) << "no java executable";
    writeFile(dir / "bin" / "java", "");
    EXPECT_TRUE(jreLooksValid(dir));
    fs::remove(dir / "lib" / "jvm.cfg");
    EXPECT_FALSE(jreLooksValid(dir)) << "no jvm.cfg";

    EXPECT_EQ(detectJRE(), "not installed");
    makeRuntime(home.root() / "jre");
    EXPECT_EQ(detectJRE(), "Temurin 21 (bundled)");

    // The payload beside the executable; on macOS the bundle's Resources
    // folder comes first.
    const fs::path app = home.path() / "App" / "MacOS";
    // This file is never created. The search works from the path alone.
    const fs::path exe = app / "launcher";
    EXPECT_EQ(bundledPayloadRootFor(exe, "linux"), fs::path());
    // A plain file named "payload" must not count as the payload folder.
    writeFile(app / "payload", "a file, not a folder");
    EXPECT_EQ(bundledPayloadRootFor(exe, "linux"), fs::path());
    fs::remove(app / "payload");
    fs::create_directories(app / "payload");
    EXPECT_EQ(bundledPayloadRootFor(exe, "linux"), app / "payload");
    // Without a Resources folder, macOS falls back to the folder beside the executable.
    EXPECT_EQ(bundledPayloadRootFor(exe, "darwin"), app / "payload");
    fs::create_directories(home.path() / "App" / "Resources" / "payload");
    EXPECT_EQ(bundledPayloadRootFor(exe, "darwin"), home.path() / "App" / "Resources" / "payload");
    // The Resources folder now exists as well, but it has no meaning on Linux and must not change
    // the answer.
    EXPECT_EQ(bundledPayloadRootFor(exe, "linux"), app / "payload");
}

TEST_F(Runtime, AValidRuntimeIsKeptWithoutAskingTheService) {
    // The marker text would be lost if the runtime were replaced, so finding "kept" afterwards
    // proves that the folder was left alone.
    makeRuntime(root() / "jre", "kept");
    ASSERT_TRUE(ensure());
    EXPECT_EQ(reports, (std::vector<Report>{{"Java runtime", "Installed · Temurin 21", 100}}));
    EXPECT_EQ(wire.count(), 0u);
    EXPECT_EQ(readFile(root() / "jre" / "release"), "kept");
}

TEST_F(Runtime, FirstStartWithoutPayloadDownloadsExtractsAndRenames) {
    auto installed = ensure();
    ASSERT_TRUE(installed) << installed.error().message;
    ASSERT_EQ(wire.count(), 1u);
    const std::string url = wire.last().url;
    ASSERT_TRUE(url.starts_with(row.url + "?t=")) << url;
    // Skips the row's URL and the three characters "?t="; what remains must be ten or more digits
    // and nothing else.
    EXPECT_TRUE(std::regex_match(url.substr(row.url.size() + 3), std::regex(R"(\d{10,})"))) << url;
    EXPECT_TRUE(jreLooksValid(root() / "jre"));
    // Neither the downloaded zip nor the archive's own "jdk-21.0.5+11-jre" folder may remain
    // beside the final name.
    EXPECT_EQ(entries(), (std::vector<std::string>{"jre"})) << "archive deleted, folder renamed";
    EXPECT_EQ(::access(java().c_str(), X_OK), 0) << "the java launcher can be started";
    struct stat cfg {};
    ASSERT_EQ(::stat((root() / "jre" / "lib" / "jvm.cfg").c_str(), &cfg), 0);
    // The mode stored in the archive was 0644, so none of the three execute bits may be set after
    // extraction. Together with the check on java, this shows that modes are taken from the
    // archive rather than given to every file alike.
    EXPECT_EQ(cfg.st_mode & 0111, 0u);

    // Guards the fixed indexes below. A failed ASSERT ends the test before they are read.
    ASSERT_GE(reports.size(), 6u);
    EXPECT_EQ(reports[0], (Report{"Installing Java runtime", "Checking signed package payload", 0}));
    EXPECT_EQ(reports[1], (Report{"Installing Java runtime", "First-run install — ~47 MB", 0}));
    EXPECT_EQ(reports[2].title, "Downloading Java runtime");
    // Searched for rather than indexed, since the number of download progress reports before it is
    // not fixed.
    auto extracting = std::find(reports.begin(), reports.end(), Report{"Extracting", "Preparing files…", 0});
    ASSERT_NE(extracting, reports.end());
    // The archive has four entries, the top folder included, so two of them done is 2 * 100 / 4 =
    // 50 percent.
    EXPECT_EQ(*(extracting + 1), (Report{"Extracting", "2 / 4 files", 50}));
    EXPECT_EQ(reports.back(), (Report{"Java runtime", "Installed · Temurin 21", 100}));
    EXPECT_EQ(log().find("seed failed"), std::string::npos) << "no payload is not a failure";
}

TEST_F(Runtime, AFolderWithoutTheJavaExecutableIsWipedBeforeTheDownload) {
    writeFile(root() / "jre" / "lib" / "jvm.cfg", "");
    // The new archive has no such file, so extracting over the old folder would leave it behind.
    // Its absence at the end proves that the folder was wiped first.
    writeFile(root() / "jre" / "stale-file", "from the broken install");
    ASSERT_TRUE(ensure());
    EXPECT_NE(log().find("JRE looks broken — wiping for re-install"), std::string::npos) << log();
    EXPECT_NE(std::find(reports.begin(), reports.end(), Report{"Repairing", "Removing corrupted install…", 0}),
              reports.end());
    EXPECT_TRUE(jreLooksValid(root() / "jre"));
    EXPECT_FALSE(fs::exists(root() / "jre" / "stale-file"));

    // Markers in place but not the executable the client is started with:
    // not installed either.
    reports.clear();
    // The runtime installed above is valid by its markers, but the path given here does not exist,
    // so a second download runs and the count goes from 1 to 2. The empty callback shows that
    // progress reports are optional.
    ASSERT_TRUE(ensureJRE(env, root(), root() / "jre" / "bin" / "javaw", row, {}));
    EXPECT_EQ(wire.count(), 2u);
}

TEST_F(Runtime, AnArchiveThatFailsItsPinsIsDeletedAndNothingIsExtracted) {
    struct Case {
        const char* name;
        std::int64_t size;
        std::string sha256;
        std::string error;
    };
    const std::int64_t size = static_cast<std::int64_t>(archiveBytes.size());
    // Each row gets as far as one particular check. The wire still serves `size` bytes, so a pin
    // of size + 1 fails on length. The hash case keeps the right length, so the comparison of
    // hashes is what refuses it. A size of 0 counts as no pin at all and does not mean "accept
    // whatever comes".
    const Case cases[] = {
        {"size", size + 1, row.sha256,
         fmt::format("downloaded artifact size mismatch: got {} bytes, want {}", size, size + 1)},
        {"hash", size, sha256Hex("another archive"), "downloaded artifact SHA-256 mismatch"},
        {"no pins", 0, "", "release metadata is missing a valid size"},
    };
    const RuntimeArchive good = row;
    for (const auto& c : cases) {
        // Starts from the good row again, so that one case's wrong pin does not carry over into
        // the next.
        row = good;
        row.size = c.size;
        row.sha256 = c.sha256;
        auto installed = ensure();
        ASSERT_FALSE(installed) << c.name;
        EXPECT_EQ(installed.error().message, c.error) << c.name;
        // The rejected archive must be gone too, not just left unextracted.
        EXPECT_EQ(entries(), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(std::count(reports.begin(), reports.end(), Report{"Extracting", "Preparing files…", 0}), 0);
    }
}

TEST_F(Runtime, AnArchiveLongerThanItsPinnedSizeIsCutOnePastIt) {
    const std::int64_t size = static_cast<std::int64_t>(archiveBytes.size());
    // The row keeps the size pinned in SetUp while the body grows by 4 MiB. With N bytes pinned,
    // the download stops at N + 1: one extra byte already proves the mismatch, and the rest need
    // not be stored.
    archiveBytes += std::string(4 << 20, 'x');  // a body that goes on far past the pin
    auto installed = ensure();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message,
              fmt::format("downloaded artifact size mismatch: got {} bytes, want {}", size + 1, size));
    EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(Runtime, DownloadAndRowErrorsAreReturnedUnchanged) {
    served = 503;
    auto installed = ensure();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "server returned 503");

    // The row is passed as a result, so a failed lookup can be handed straight in and its error
    // comes back. The failed download above left no runtime, so there is nothing to keep instead.
    auto noRow = ensureJRE(env, root(), java(), jreArchive(kReleaseEndpoints, "windows", "arm64"), {});
    ASSERT_FALSE(noRow);
    EXPECT_EQ(noRow.error().message, "no bundled runtime for windows/arm64");
}

TEST_F(Runtime, ThePayloadRuntimeIsSeededBeforeAnyDownload) {
    env.payloadRoot = home.path() / "payload";
    makeRuntime(env.payloadRoot / "jre", "from payload");
    // A relative link inside the runtime. The copy must stay a link with the same target text,
    // which is why read_symlink is compared with plain "bin" below.
    fs::create_directory_symlink("bin", env.payloadRoot / "jre" / "bin-link");

    ASSERT_TRUE(ensure());
    // The full list is compared, so a stray download or extraction report would fail the test as
    // well.
    EXPECT_EQ(reports, (std::vector<Report>{{"Installing Java runtime", "Checking signed package payload", 0},
                                            {"Java runtime", "Installed from package · Temurin 21", 100}}));
    EXPECT_EQ(wire.count(), 0u);
    EXPECT_EQ(readFile(root() / "jre" / "release"), "from payload");
    EXPECT_EQ(fs::read_symlink(root() / "jre" / "bin-link"), "bin");
    EXPECT_EQ(entries(), (std::vector<std::string>{"jre"}));
    EXPECT_NE(log().find("seeded signed-package Java runtime"), std::string::npos);
}

TEST_F(Runtime, AnIncompletePayloadIsLoggedAndTheDownloadRuns) {
    env.payloadRoot = home.path() / "payload";
    // Has jvm.cfg but no bin/java. A payload that cannot be used is not fatal: the reason goes to
    // the log and the download takes over.
    writeFile(env.payloadRoot / "jre" / "lib" / "jvm.cfg", "");
    ASSERT_TRUE(ensure());
    EXPECT_NE(log().find("bundled JRE seed failed: bundled Java runtime is incomplete"), std::string::npos) << log();
    EXPECT_EQ(wire.count(), 1u);
    EXPECT_TRUE(jreLooksValid(root() / "jre"));
}

TEST_F(Runtime, APayloadSeedReplacesABrokenRuntimeThroughTheRollbackFolder) {
    const fs::path payload = home.path() / "payload";
    makeRuntime(payload / "jre", "new");
    // A folder with neither marker file, so it counts as broken, yet its text lets the test follow
    // where it goes.
    writeFile(root() / "jre" / "release", "broken");

    std::vector<std::string> duringSwap;
    // The hook runs between the two renames. The old runtime has already moved to the rollback
    // folder and the new one is still staged, so for that moment there is no "jre" at all.
    setRuntimeSeedInstallHookForTesting([&] {
        duringSwap = entries();
        EXPECT_EQ(readFile(root() / "jre.bundle-rollback" / "release"), "broken");
    });
    auto seeded = seedBundledJRE(payload, root());
    // The hook outlives the call and captures locals by reference. It is cleared before the first
    // ASSERT, because an early return would otherwise leave it set for later tests.
    setRuntimeSeedInstallHookForTesting({});
    ASSERT_TRUE(seeded) << seeded.error().message;
    EXPECT_TRUE(*seeded);
    EXPECT_EQ(duringSwap, (std::vector<std::string>{"jre.bundle-rollback", "jre.bundle-staged"}));
    EXPECT_EQ(readFile(root() / "jre" / "release"), "new");
    EXPECT_EQ(entries(), (std::vector<std::string>{"jre"}));

    // An empty payload path is a success that reports false, nothing seeded, and not an error.
    auto nothing = seedBundledJRE({}, root());
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
}

TEST_F(Runtime, AFailedFinalRenamePutsTheBrokenRuntimeBack) {
    const fs::path payload = home.path() / "payload";
    makeRuntime(payload / "jre", "new");
    writeFile(root() / "jre" / "release", "broken");

    // Something takes the staged copy away just before it is moved in.
    setRuntimeSeedInstallHookForTesting([&] { fs::remove_all(root() / "jre.bundle-staged"); });
    auto seeded = seedBundledJRE(payload, root());
    setRuntimeSeedInstallHookForTesting({});
    ASSERT_FALSE(seeded);
    EXPECT_EQ(seeded.error().message,
              fmt::format("install bundled Java runtime: rename {} {}: no such file or directory",
                          (root() / "jre.bundle-staged").string(), (root() / "jre").string()));
    EXPECT_EQ(readFile(root() / "jre" / "release"), "broken");
    // The old runtime is moved back rather than copied, so no rollback folder remains.
    EXPECT_EQ(entries(), (std::vector<std::string>{"jre"}));
}

// The process seeding a runtime dies while the broken one sits in the
// rollback folder and the new one is still staged: the next start ends with
// a valid runtime and no working folders.
TEST_F(Runtime, ASeedCutShortIsCompletedByTheNextStart) {
    env.payloadRoot = home.path() / "payload";
    makeRuntime(env.payloadRoot / "jre", "new");
    writeFile(root() / "jre" / "release", "broken");
    // A child process can really die in the middle of the swap. The hook it sets lives in its own
    // memory, so the parent's later ensure() runs without one.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit ends the child at once, without destructors, so the child does not run the
        // fixture's clean-up on folders the parent still needs.
        setRuntimeSeedInstallHookForTesting([] { _exit(0); });
        (void)seedBundledJRE(env.payloadRoot, root());
        // Reached only if the hook never ran. The status 3 then fails the parent's check for 0, so
        // a seed that was not interrupted cannot pass unnoticed.
        _exit(3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Confirms the state the next start has to cope with: two working folders and no "jre".
    ASSERT_EQ(entries(), (std::vector<std::string>{"jre.bundle-rollback", "jre.bundle-staged"}));

    auto repaired = ensure();
    ASSERT_TRUE(repaired) << repaired.error().message;
    EXPECT_EQ(readFile(root() / "jre" / "release"), "new");
    EXPECT_EQ(entries(), (std::vector<std::string>{"jre"}));
    // The payload is still configured, so the repair finishes from local files and asks the
    // service for nothing.
    EXPECT_EQ(wire.count(), 0u);
}

TEST_F(Runtime, SeedFailuresLeaveTheInstalledRuntimeAlone) {
    const fs::path payload = home.path() / "payload";
    makeRuntime(root() / "jre", "installed");

    // No payload folder exists yet, and that gives the same error as a payload with files missing.
    auto incomplete = seedBundledJRE(payload, root());
    ASSERT_FALSE(incomplete);
    EXPECT_EQ(incomplete.error().message, "bundled Java runtime is incomplete");

    // A pipe cannot be part of a runtime: the copy stops there.
    makeRuntime(payload / "jre");
    // The copy fails while staging, before the installed runtime is touched, and the half-filled
    // staging folder must be removed as well.
    ASSERT_EQ(::mkfifo((payload / "jre" / "lib" / "pipe").c_str(), 0600), 0);
    auto irregular = seedBundledJRE(payload, root());
    ASSERT_FALSE(irregular);
    EXPECT_EQ(irregular.error().message, "stage bundled Java runtime: unsupported bundled runtime entry: " +
                                             (payload / "jre" / "lib" / "pipe").string());
    EXPECT_EQ(readFile(root() / "jre" / "release"), "installed");
    EXPECT_EQ(entries(), (std::vector<std::string>{"jre"}));

    // The install root cannot be made.
    fs::remove(payload / "jre" / "lib" / "pipe");
    // A regular file stands where a parent folder is needed, so creating the root fails whatever
    // rights the test runs with. The pipe was removed first, which leaves this as the only
    // obstacle.
    writeFile(home.path() / "file", "");
    auto blocked = seedBundledJRE(payload, home.path() / "file" / "Halvo");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().message.starts_with("create runtime install directory: mkdir "))
        << blocked.error().message;
}

TEST_F(Runtime, TheCleanUpMarkSeesEveryDownloadSection) {
    const RuntimeInstallMark before = runtimeInstallMark();
    makeRuntime(root() / "jre");
    ASSERT_TRUE(ensure());
    EXPECT_TRUE(runtimeInstallQuietSince(before)) << "keeping a valid runtime makes nothing";

    // Removed so that the next ensure() has to download. The mark in `before` stays in use, to
    // show that it notices a section that starts later.
    fs::remove_all(root() / "jre");
    RuntimeInstallMark during{};
    wire.answer([&](const HttpRequest&) -> Result<HttpResponse> {
        // Taken while the request is being answered, in the middle of a download section. Such a
        // mark must never count as quiet afterwards, even though no further download starts.
        during = runtimeInstallMark();
        return test::reply(500);
    });
    EXPECT_FALSE(ensure());
    // The download failed with status 500, and a failed attempt counts just as a finished one
    // does.
    EXPECT_FALSE(runtimeInstallQuietSince(before)) << "a download ran since";
    EXPECT_FALSE(runtimeInstallQuietSince(during)) << "a download was running when the mark was taken";
    EXPECT_TRUE(runtimeInstallQuietSince(runtimeInstallMark()));
}

// ---- the client seed ----

TEST_F(Runtime, ThePayloadClientIsVerifiedStagedAndInstalled) {
    const fs::path payload = home.path() / "payload";
    test::SignedClient c = signedClient("1.2.3.4");
    placeBundle(payload / "client", c);

    // As with the runtime seed, an empty payload path means nothing to do: success with the value
    // false.
    auto nothing = seedBundledClient(env, {}, root() / "Halvo.jar");
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);

    auto seeded = seedBundledClient(env, payload, root() / "Halvo.jar");
    ASSERT_TRUE(seeded) << seeded.error().message;
    EXPECT_TRUE(*seeded);
    // Reads the installed files back through the trust check, so the test covers more than
    // Halvo.jar being present.
    auto bundle = readTrustedClientBundle(env, root());
    ASSERT_TRUE(bundle) << bundle.error().message;
    EXPECT_EQ(bundle->release.Manifest.Version, "1.2.3.4");
    EXPECT_FALSE(fs::exists(root() / ".client-bundle-staged"));
    EXPECT_NE(log().find("seeded signed-package Halvo.jar"), std::string::npos);
}

TEST_F(Runtime, APayloadClientThatDoesNotVerifyOrInstallIsRefused) {
    const fs::path payload = home.path() / "payload";
    test::SignedClient c = signedClient("1.2.3.4");
    // Flips one bit of the last byte. The length stays the same and the metadata is untouched, so
    // the hash comparison is what has to notice.
    c.jar.back() ^= 1;
    placeBundle(payload / "client", c);
    auto tampered = seedBundledClient(env, payload, root() / "Halvo.jar");
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error().message,
              "verify bundled protected client: protected client SHA-256 differs from signed metadata");
    EXPECT_FALSE(fs::exists(root() / "Halvo.jar"));
    EXPECT_FALSE(fs::exists(root() / ".client-bundle-staged"));

    // A rollback path that is not a folder cannot be trusted: the verified
    // seed replaces it instead of being refused, and the staged copy goes.
    placeBundle(payload / "client", signedClient("1.2.3.4"));
    writeFile(root() / ".client-release-rollback", "");
    auto seeded = seedBundledClient(env, payload, root() / "Halvo.jar");
    ASSERT_TRUE(seeded) << seeded.error().message;
    EXPECT_FALSE(fs::exists(root() / ".client-release-rollback"));
    EXPECT_FALSE(fs::exists(root() / ".client-bundle-staged"));
    EXPECT_TRUE(fs::exists(root() / "Halvo.jar"));
}

// ---- the game cache ----

class GameCache : public ::testing::Test {
protected:
    // Writes the low `bytes` bytes of the value with the most significant first: be(1000, 3) gives
    // 00 03 E8.
    static std::string be(unsigned value, int bytes) {
        std::string out;
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        return out;
    }
    // Index files 0 to 5 and a data file in which the three probed archives
    // each start a sector with a correct header.
    void populate() {
        // The zero bytes fill sector 0, so the first block placed gets sector 520 / 520 = 1. An
        // entry pointing to sector 0 can then stand for "no data".
        std::string data(520, '\0');
        // Six bytes per entry, with room up to the highest archive placed: entry 246 is the last
        // of 247, and entry 598 the last of 599.
        std::string idx1(247 * 6, '\0');
        std::string idx5(599 * 6, '\0');
        auto place = [&](std::string& index, int indexNumber, int archive) {
            const unsigned sector = static_cast<unsigned>(data.size() / 520);
            // An entry is three bytes of size followed by three bytes of sector. Archive 167
            // starts at 167 * 6 = 1002, and its sector field at 1005.
            index.replace(static_cast<std::size_t>(archive) * 6, 6, be(1000, 3) + be(sector, 3));
            // Builds the eight-byte header: archive number in bytes 0 to 1, part number in 2 to 3,
            // three zero bytes, and the index number plus one in byte 7. The rest of the sector is
            // filler.
            std::string block = be(static_cast<unsigned>(archive), 2) + be(0, 2) + be(0, 3) +
                                be(static_cast<unsigned>(indexNumber + 1), 1);
            block.resize(520, 'x');
            data += block;
        };
        // The order fixes the sectors: archive 167 lands in sector 1, 246 in sector 2 and 598 in
        // sector 3. ProbeCases patches the data file at those offsets, so changing this order
        // would break its cases.
        place(idx1, 1, 167);
        place(idx1, 1, 246);
        place(idx5, 5, 598);
        // All six files must exist, but indexes 0, 2, 3 and 4 stay empty and the cache still
        // counts as populated.
        for (int i = 0; i <= 5; ++i) writeFile(index(i), "");
        writeFile(index(1), idx1);
        writeFile(index(5), idx5);
        writeFile(dat(), data);
    }
    fs::path index(int i) const { return dir / ("main_file_cache.idx" + std::to_string(i)); }
    fs::path dat() const { return dir / "main_file_cache.dat"; }

    test::TempHome home;
    // Must stay below `home`, since members are initialised in the order they are declared and
    // this one reads it.
    fs::path dir = home.root() / "game";
};

TEST_F(GameCache, ProbeCases) {
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    // Overwrites bytes in place with the same number of bytes, so the file length stays as it was
    // and only the intended field differs.
    auto patch = [](const fs::path& file, std::size_t at, const std::string& bytes) {
        std::string content = readFile(file);
        content.replace(at, bytes.size(), bytes);
        writeFile(file, content);
    };
    // Each case breaks one condition. Entry 598 ends at byte 598 * 6 + 6 = 3594, so cutting the
    // file to 3593 leaves it one byte short. An offset of + 3 into an entry reaches its sector
    // field. In the data file, 1 * 520 + 2 is the part number of archive 167, 2 * 520 the archive
    // number of 246, and 3 * 520 + 7 the index byte of 598, changed from 6 to 2. Sector 40 would
    // start at byte 20800, while the file holds four sectors, 2080 bytes.
    const Case cases[] = {
        {"index shorter than the entry", [&] { fs::resize_file(index(5), 598 * 6 + 5); }},
        {"size 0", [&] { patch(index(1), 167 * 6, be(0, 3)); }},
        {"sector 0", [&] { patch(index(1), 246 * 6 + 3, be(0, 3)); }},
        {"part number not 0", [&] { patch(dat(), 1 * 520 + 2, be(1, 2)); }},
        {"another archive's header", [&] { patch(dat(), 2 * 520, be(245, 2)); }},
        {"another index's header", [&] { patch(dat(), 3 * 520 + 7, be(2, 1)); }},
        {"sector past the data file", [&] { patch(index(5), 598 * 6 + 3, be(40, 3)); }},
        {"an index file missing", [&] { fs::remove(index(3)); }},
        {"empty data file", [&] { fs::resize_file(dat(), 0); }},
    };
    populate();
    EXPECT_TRUE(cacheLooksPopulated(dir));
    for (const auto& c : cases) {
        // The cache is rebuilt for each case, so a refusal can come only from that case's own
        // damage.
        fs::remove_all(dir);
        populate();
        c.damage();
        EXPECT_FALSE(cacheLooksPopulated(dir)) << c.name;
    }
    // A folder that does not exist is answered with false.
    EXPECT_FALSE(cacheEntryHeaderOK(home.path() / "nowhere", 1, 167));
}

TEST_F(GameCache, EnsureCacheCreatesTheFolderAndReportsTheCase) {
    std::vector<Report> seen;
    auto sink = [&](std::string_view t, std::string_view d, int p) {
        seen.push_back({std::string(t), std::string(d), p});
    };
    // The game folder has not been made at this point, so this call has to create it.
    ASSERT_TRUE(ensureCache(dir, sink));
    EXPECT_TRUE(fs::is_directory(dir));
    // All six index files but an empty data file: still to be filled.
    for (int i = 0; i <= 5; ++i) writeFile(index(i), "");
    writeFile(dat(), "");
    ASSERT_TRUE(ensureCache(dir, sink));
    populate();
    ASSERT_TRUE(ensureCache(dir, sink));
    // Runs without a callback and so adds nothing to `seen`, which is why three reports are
    // expected after four calls.
    ASSERT_TRUE(ensureCache(dir, {}));
    EXPECT_EQ(seen, (std::vector<Report>{{"Game cache", "Client-managed · hydrates on launch", 100},
                                         {"Game cache", "Client-managed · hydrates on launch", 100},
                                         {"Game cache", "Client-managed · local cache present", 100}}));

    // A file in place of the parent folder makes the mkdir fail. Only the start of the message is
    // compared.
    writeFile(home.path() / "file", "");
    auto blocked = ensureCache(home.path() / "file" / "game", sink);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().message.starts_with("mkdir ")) << blocked.error().message;
}

}  // namespace
}  // namespace halvo
