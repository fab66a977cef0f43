// The full cache repack against the dev service: raw sprite folders (limits
// checked during the walk before anything is sent, links, files that change
// between walk and read, batches and progress, the abort of a failed
// import), builds polled to completion, and the verified download with each
// of the service's download faults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "staff/cache_download.hpp"
#include "staff/sprite_import.hpp"
#include "staff_fixture.hpp"

namespace halvo::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;
const std::string kRepack = "/api/launcher/admin/cache/sprite-groups/repack";

void writeFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}
// A file of `size` bytes that takes no room on disk.
void sparseFile(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    { std::ofstream(path, std::ios::binary); }
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

class StaffRepackTest : public StaffTest {
protected:
    void SetUp() override {
        StaffTest::SetUp();
        signInStaff();
        folder = home.path() / "raw";
        fs::create_directories(folder);
    }

    // The folder imported as the page imports it, through the folder dialog.
    Result<Json> importThroughDialog(const fs::path& chosen) {
        launcher->shell.setAnswers({{"chooseFolder", {chosen.string()}}});
        return call("HalvoImportRawSpriteFolder");
    }
    std::vector<std::string> pathsOf(const std::vector<Json>& requests) {
        std::vector<std::string> out;
        for (const auto& r : requests) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
        return out;
    }
    // What the service recorded of one raw import.
    Json importById(const std::string& id) {
        const Json all = dev().control("GET", "/_dev/staff/raw-imports");
        for (const Json& i : all["imports"])
            if (i["id"] == id) return i;
        ADD_FAILURE() << "no raw import " << id;
        return Json::object();
    }
    // The id of the import an abort request names.
    static std::string abortedId(const Json& request) {
        const std::string path = request["path"];
        return path.substr(path.rfind('/') + 1);
    }
    std::vector<Json> progress() {
        std::vector<Json> out;
        while (auto e = launcher->events->next(std::chrono::milliseconds(0))) {
            Json event = Json::parse(*e);
            if (event["name"] == "cache-repack:import") out.push_back(event["payload"]);
        }
        return out;
    }

    fs::path folder;
};

TEST_F(StaffRepackTest, FolderChecksFailBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string message;
    };
    const Case cases[] = {
        {"only ignored files",
         [](const fs::path& d) {
             writeFile(d / "readme.txt", "hi");
             writeFile(d / "thumbs.db", "x");
             writeFile(d / "ICON.PNG", "x");
         },
         "the folder contains no raw PNG sprites or indexed group sources"},
        {"empty folder", [](const fs::path&) {}, "the folder contains no raw PNG sprites or indexed group sources"},
        {"a link deep inside",
         [](const fs::path& d) {
             writeFile(d / "a.png", "x");
             fs::create_directories(d / "z" / "y");
             fs::create_symlink("/etc/hostname", d / "z" / "y" / "note.txt");
         },
         "raw sprite folder contains a symbolic link"},
        {"a link to a folder",
         [](const fs::path& d) {
             writeFile(d / "a.png", "x");
             fs::create_directory_symlink("/tmp", d / "b");
         },
         "raw sprite folder contains a symbolic link"},
        {"a file of 18 MiB and one byte",
         [](const fs::path& d) {
             writeFile(d / "a.png", "x");
             sparseFile(d / "sub" / "big.png", 18 * kMiB + 1);
         },
         "raw sprite file exceeds 18 MiB: sub/big.png"},
        {"a candidate that is no file",
         [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "pipe.png").c_str(), 0600), 0); },
         "raw sprite file exceeds 18 MiB: pipe.png"},
        {"512 MiB and one byte",
         [](const fs::path& d) {
             for (int i = 0; i < 32; ++i) sparseFile(d / ("f" + std::to_string(100 + i) + ".png"), 16 * kMiB);
             writeFile(d / "zz" / "4_1_1.toml", "x");
         },
         "raw sprite folder exceeds 512 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.make(folder);
        auto since = lastSeq();
        auto r = importThroughDialog(folder);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_TRUE(received(since).empty());
    }

    // The chosen path itself must be a folder, not a link to one.
    fs::create_directory_symlink(folder, home.path() / "link");
    writeFile(home.path() / "plain.png", "x");
    for (const fs::path& chosen : {home.path() / "link", home.path() / "plain.png", home.path() / "missing"}) {
        auto since = lastSeq();
        auto r = importThroughDialog(chosen);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "choose a regular sprite directory") << chosen;
        EXPECT_TRUE(received(since).empty());
    }

    // Cancelled: no result and nothing sent.
    auto since = lastSeq();
    launcher->shell.setAnswers({{"chooseFolder", {""}}});
    auto cancelled = call("HalvoImportRawSpriteFolder");
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->is_null());
    EXPECT_TRUE(received(since).empty());
}

// Exactly the limits pass the walk: the import is begun (here refused by
// the service, so nothing is uploaded).
TEST_F(StaffRepackTest, ExactLimitsPassTheWalk) {
    for (int i = 0; i < 32; ++i) sparseFile(folder / ("f" + std::to_string(100 + i) + ".png"), 16 * kMiB);
    sparseFile(home.path() / "single" / "5_0_0_frame0.png", 18 * kMiB);
    for (const fs::path& chosen : {folder, home.path() / "single"}) {
        dev().fault(Json{{"path", kRepack + "/begin-import"}, {"status", 503}, {"envelope", {{"error", "repack paused"}}}});
        auto since = lastSeq();
        auto r = importThroughDialog(chosen);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "repack paused") << chosen;
        EXPECT_TRUE(received(since).empty()) << "the faulted begin reached no handler";
    }
    // A file of exactly 18 MiB goes in a batch of its own.
    auto r = importThroughDialog(home.path() / "single");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["files"], 1);
    EXPECT_EQ((*r)["bytes"], 18 * kMiB);
}

TEST_F(StaffRepackTest, FiveHundredAndOneCandidatesInTwoBatches) {
    for (int i = 0; i < 499; ++i) writeFile(folder / "icons" / fmt::format("s{:03}.png", i), std::string(10 + i % 7, 'p'));
    writeFile(folder / "readme.txt", "not a sprite");
    writeFile(folder / "ICON.PNG", "upper case");
    writeFile(folder / "groups" / "4_10_2.toml", "[group]");
    writeFile(folder / "readme.txt.png", "x");  // after "icons" in byte order
    progress();
    auto since = lastSeq();
    auto r = importThroughDialog(folder);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["files"], 501);
    EXPECT_EQ((*r)["batches"], 2);
    EXPECT_EQ((*r)["ignored"], 2);

    const auto sent = received(since);
    EXPECT_EQ(pathsOf(sent), (std::vector<std::string>{"POST " + kRepack + "/begin-import",
                                                        "POST " + kRepack + "/import-files",
                                                        "POST " + kRepack + "/import-files",
                                                        "POST " + kRepack + "/finish-import"}));
    const std::string id = (*r)["id"];
    EXPECT_EQ(sent[3]["body"], Json({{"id", id}, {"files", 501}}));
    // Walk order: folders and files by name, depth first.
    const Json& first = sent[1]["body"]["files"];
    ASSERT_EQ(first.size(), 500u);
    EXPECT_EQ(first[0]["path"], "groups/4_10_2.toml");
    EXPECT_EQ(first[0]["data"], "W2dyb3VwXQ==");
    EXPECT_EQ(first[1]["path"], "icons/s000.png");
    EXPECT_EQ(sent[2]["body"]["files"], Json::parse(R"([{"path":"readme.txt.png","data":"eA=="}])"));

    Json recorded = importById(id);
    EXPECT_EQ(recorded["state"], "finished");
    EXPECT_EQ(recorded["batches"][0]["files"], 500);
    EXPECT_EQ(recorded["batches"][1]["files"], 1);

    auto events = progress();
    ASSERT_EQ(events.size(), 501u);
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i], Json({{"done", i + 1}, {"total", 501}}));
}

TEST_F(StaffRepackTest, FailuresAfterTheBeginAbortTheImport) {
    writeFile(folder / "a.png", "aaaa");
    writeFile(folder / "b.png", "bbbb");
    writeFile(folder / "c.png", "cccc");

    // The service refuses a batch: the import is aborted with its id.
    dev().fault(Json{{"path", kRepack + "/import-files"}, {"status", 507}, {"envelope", {{"error", "disk full"}}}});
    auto since = lastSeq();
    auto r = importThroughDialog(folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "disk full");
    auto sent = received(since);
    ASSERT_EQ(sent.size(), 2u);  // begin, then the abort (the faulted batch reached no handler)
    EXPECT_EQ(sent[1]["method"], "DELETE");
    EXPECT_TRUE(sent[1]["path"].get<std::string>().starts_with(kRepack + "/raw/"));
    EXPECT_EQ(importById(abortedId(sent[1]))["state"], "aborted");

    // A file that vanishes, turns into a link, or grows between walk and read.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"vanishes", [](const std::string& p) { fs::remove(p); }, "raw sprite changed during import: b.png"},
        {"becomes a link",
         [](const std::string& p) {
             fs::remove(p);
             fs::create_symlink("/etc/hostname", p);
         },
         "raw sprite changed during import: b.png"},
        {"grows", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 18 * kMiB + 1), 0); },
         "raw sprite changed size during import"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder / "b.png");
        writeFile(folder / "b.png", "bbbb");
        staff::RawImportOptions options;
        options.beforeRead = [&](const std::string& path) {
            if (path.ends_with("/b.png")) c.change(path);
        };
        since = lastSeq();
        auto failed = staff::halvoImportRawFolder(staff->env(), staff->host(), folder.string(), options);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, c.message);
        sent = received(since);
        ASSERT_EQ(sent.size(), 2u) << "begin and abort; the first file was still in its batch";
        EXPECT_EQ(sent[1]["method"], "DELETE");
        EXPECT_EQ(importById(abortedId(sent[1]))["state"], "aborted");
        fs::remove(folder / "b.png");
    }
}

// A begin whose reply holds no usable id opens nothing to abort; a finish the
// service refuses aborts the import it names.
TEST_F(StaffRepackTest, BadBeginAndFailedFinish) {
    writeFile(folder / "a.png", "aaaa");
    for (const Json& reply : {Json{{"id", "0123"}}, Json{{"id", 7}}, Json{{"id", std::string(32, 'A')}}, Json::object()}) {
        SCOPED_TRACE(reply.dump());
        dev().fault(Json{{"path", kRepack + "/begin-import"}, {"status", 200}, {"envelope", reply}});
        auto since = lastSeq();
        auto r = importThroughDialog(folder);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "invalid raw import response");
        EXPECT_EQ(pathsOf(received(since)), (std::vector<std::string>{})) << "the faulted begin reached no handler";
    }

    dev().fault(Json{{"path", kRepack + "/finish-import"}, {"status", 503}, {"envelope", {{"error", "verifier busy"}}}});
    auto since = lastSeq();
    auto r = importThroughDialog(folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "verifier busy");
    auto sent = received(since);
    ASSERT_EQ(sent.size(), 3u);  // begin, the batch, then the abort (the faulted finish reached no handler)
    EXPECT_EQ(sent[1]["path"], kRepack + "/import-files");
    EXPECT_EQ(sent[2]["method"], "DELETE");
    const std::string id = abortedId(sent[2]);
    EXPECT_EQ(sent[2]["path"], kRepack + "/raw/" + id);
    EXPECT_EQ(sent[1]["body"]["id"], id);
    EXPECT_EQ(importById(id)["state"], "aborted");
}

// The status requests carry "{}" on a GET, which the dev service's HTTP
// server does not read: the launcher closes such connections, so the
// download that follows starts clean.
class StaffRepackDownloadTest : public StaffRepackTest {
protected:
    // A started build polled until it is complete.
    std::string completedBuild() {
        Json started = ok("HalvoCacheRepackAction", {"start", "", "{}"});
        const std::string id = started["id"];
        std::vector<std::string> seen;
        for (int i = 0; i < 10; ++i) {
            Json status = ok("HalvoCacheRepackAction", {"status", id, "{}"});
            if (seen.empty() || seen.back() != status["status"]) seen.push_back(status["status"]);
            if (status["status"] == "complete") break;
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"queued", "running", "complete"}));
        return id;
    }
    std::vector<std::string> leftovers(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().starts_with(".halvo-cache-")) out.push_back(e.path().filename());
        return out;
    }
};

TEST_F(StaffRepackDownloadTest, VerifiedBuildSavedWhereTheUserChose) {
    writeFile(folder / "5_0_0_frame0.png", "frame");
    ASSERT_TRUE(importThroughDialog(folder));
    const std::string id = completedBuild();
    Json status = ok("HalvoCacheRepackAction", {"status", id, "{}"});
    Json list = ok("HalvoCacheRepackAction", {"list", "", "{}"});
    EXPECT_EQ(list["jobs"][0]["id"], id);
    EXPECT_EQ(list["raw_import"]["files"], 1);

    const fs::path target = home.path() / "builds" / "cache.zip";
    fs::create_directories(target.parent_path());
    launcher->shell.setAnswers({{"saveFile", {target.string()}}});
    auto since = lastSeq();
    std::string saved = ok("HalvoSaveCacheRepack", {id});
    EXPECT_EQ(saved, target.string());
    const std::string bytes = readFile(target);
    EXPECT_EQ(bytes.size(), status["bytes"].get<std::size_t>());
    EXPECT_GT(bytes.size(), 3 * kMiB);
    EXPECT_TRUE(bytes.starts_with("PK\x03\x04"));
    EXPECT_TRUE(leftovers(target.parent_path()).empty());
    EXPECT_EQ(pathsOf(received(since)),
              (std::vector<std::string>{"GET " + kRepack + "/" + id, "GET " + kRepack + "/" + id + "/download"}));
    Json dialog = launcher->shell.record().back();
    EXPECT_EQ(dialog["title"], "Save full Halvo cache build");
    EXPECT_EQ(dialog["default_filename"], "halvo-cache-" + id + ".zip");
    EXPECT_EQ(dialog["filters"], Json::parse(R"([{"name":"Cache build ZIP","pattern":"*.zip"}])"));

    // Cancelled: an empty path and no download.
    since = lastSeq();
    EXPECT_EQ(ok("HalvoSaveCacheRepack", {id}), "");
    EXPECT_EQ(received(since).size(), 1u);
}

TEST_F(StaffRepackDownloadTest, FaultyDownloadsLeaveNothingBehind) {
    const std::vector<std::pair<std::string, std::string>> faults = {
        {"wrong-header", "downloaded cache identity differs from the verified build"},
        {"one-short", "full cache download failed length or SHA-256 verification"},
        {"one-long", "full cache download failed length or SHA-256 verification"},
        // The right length with one byte changed: only the digest catches it.
        {"wrong-bytes", "full cache download failed length or SHA-256 verification"},
        {"unverified", "the full cache build has not passed verification"},
    };
    const fs::path dir = home.path() / "builds";
    const fs::path target = dir / "cache.zip";
    writeFile(target, "the old build");
    for (const auto& [fault, message] : faults) {
        SCOPED_TRACE(fault);
        dev().control("POST", "/_dev/staff/repack", Json{{"fault", fault}});
        const std::string id = completedBuild();
        launcher->shell.setAnswers({{"saveFile", {target.string()}}});
        EXPECT_EQ(failure("HalvoSaveCacheRepack", {id}), message);
        EXPECT_EQ(readFile(target), "the old build");
        EXPECT_TRUE(leftovers(dir).empty());
    }
    // A download the service refuses carries its message.
    dev().control("POST", "/_dev/staff/repack", Json{{"fault", "none"}});
    const std::string id = completedBuild();
    dev().fault(Json{{"path", kRepack + "/" + id + "/download"}, {"status", 410}, {"envelope", {{"error", "build expired"}}}});
    EXPECT_EQ(staff::halvoDownloadCacheRepack(staff->env(), id, target.string(), 10, std::string(64, 'a')).error().message,
              "build expired");
    EXPECT_EQ(readFile(target), "the old build");
    EXPECT_TRUE(leftovers(dir).empty());

    // Any other answer than a 200 is read only as far as its message, even
    // when its status is below 400 and the expected build is gigabytes: an
    // endless 202 ends at once instead of streaming the build's length.
    dev().fault(Json{{"path", kRepack + "/" + id + "/download"}, {"status", 202}, {"endless", true}});
    const auto started = std::chrono::steady_clock::now();
    auto endless = staff::halvoDownloadCacheRepack(staff->env(), id, target.string(), 4LL << 30, std::string(64, 'a'));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().message, "HTTP 202: response body exceeds 65536 bytes");
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(readFile(target), "the old build");
    EXPECT_TRUE(leftovers(dir).empty());
}

}  // namespace
}  // namespace halvo::test
