// Sprite groups against the dev service: the list's query as received, a
// group's detail, frames and live targets, the draft workflow with a
// conflict, the editor actions' bodies as they arrived, and an export saved
// through the scripted save dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "staff_fixture.hpp"
#include "support/temp_home.hpp"

namespace halvo::test {
namespace {

namespace fs = std::filesystem;

// Tests signed in as staff call launcher methods by name and check the returned values, the
// requests the dev service recorded, or both. A mark taken with lastSeq just before a call lets
// only(since) pick out that call's request, so no other call may come between the mark and the one
// under test. Steps within a test build on each other: the draft workflow carries one group from
// save through conflict, discard and import to publish, and the export test keeps its first saved
// file to show that a cancelled dialog leaves it alone.
class StaffSpritesTest : public StaffTest {};

TEST_F(StaffSpritesTest, ListQueryAsReceived) {
    signInStaff();
    struct Case {
        Json args;
        Pairs query;
    };
    // A page below 1 is sent as 1. A page size from 1 to 500 goes out as given, while one outside
    // that range becomes 200 rather than the nearest bound: 500 stays 500, but 501 and 0 both give
    // 200. The search is sent even when empty.
    const Case cases[] = {
        {{"", 1, 50}, {{"page", "1"}, {"per", "50"}, {"search", ""}}},
        {{"compass", 2, 500}, {{"page", "2"}, {"per", "500"}, {"search", "compass"}}},
        {{"a b&c", 0, 501}, {{"page", "1"}, {"per", "200"}, {"search", "a b&c"}}},
        {{"", -3, 0}, {{"page", "1"}, {"per", "200"}, {"search", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto since = lastSeq();
        ok("CacheListSpriteGroups", c.args);
        EXPECT_EQ(queryOf(only(since)), c.query);
    }
    Json list = ok("CacheListSpriteGroups", {"", 1, 50});
    // Fatal on purpose: with a shorter list the test ends here, before the first item is read.
    ASSERT_GE(list["items"].size(), 5u);
    Json first = list["items"][0];
    for (const char* key : {"key", "idx", "archive", "file", "frames", "maxWidth", "maxHeight"})
        EXPECT_TRUE(first.contains(key)) << key;
    // The list drops an empty status, whereas a group's detail returns it as an empty string, as
    // the draft test sees after publishing.
    EXPECT_FALSE(first.contains("status")) << "empty status left out";
}

TEST_F(StaffSpritesTest, DetailFramesAndTargets) {
    signInStaff();
    Json group = ok("CacheGetSpriteGroup", {"5_0_0"});
    EXPECT_EQ(group["key"], "5_0_0");
    EXPECT_EQ(group["frames"], Json({0, 1, 2}));
    EXPECT_TRUE(group["document"].is_object());
    std::string png = ok("CacheFetchSpriteGroupFramePng", {"5_0_0", 2});
    EXPECT_TRUE(png.starts_with("data:image/png;base64,iVBORw0KGgo")) << png.substr(0, 40);
    Json targets = ok("CacheSpriteLiveTargets", {"5_0_0"});
    EXPECT_FALSE(targets["targets"].empty());

    // The detail's key goes out as one escaped path segment, unchecked.
    auto since = lastSeq();
    EXPECT_EQ(failure("CacheGetSpriteGroup", {"5_0_0?x"}), "Sprite group 5_0_0?x does not exist.");
    // Compared on the raw path, where the escape is still visible. Left unescaped, the question
    // mark would start a query and the request would name group 5_0_0, which exists.
    EXPECT_EQ(only(since)["raw_path"], "/api/launcher/admin/cache/sprite-groups/5_0_0%3Fx");
}

TEST_F(StaffSpritesTest, DraftWorkflowWithConflict) {
    signInStaff();
    Json group = ok("CacheGetSpriteGroup", {"5_12_3"});
    Json document = group["document"];
    document["name"] = "headicons v2";
    // Built once and sent twice. It holds the revision read before any save, so the first save
    // matches and the repeat is stale.
    const std::string body = Json{{"document", document}, {"revision", group["revision"]}}.dump();

    auto since = lastSeq();
    Json saved = ok("CacheSpriteEditorAction", {"5_12_3", "save", body});
    Json sent = only(since);
    EXPECT_EQ(sent["method"], "PUT");
    // Compared as parsed JSON, so key order and spacing do not matter.
    EXPECT_EQ(sent["body"], Json::parse(body));
    EXPECT_EQ(ok("CacheGetSpriteGroup", {"5_12_3"})["status"], "draft");

    // The older revision is refused with the service's sentence.
    EXPECT_EQ(failure("CacheSpriteEditorAction", {"5_12_3", "save", body}).rfind("The sprite group changed", 0), 0u);

    // The source changes under the draft: a conflict, which cannot be published.
    dev().control("POST", "/_dev/staff/sprites/touch", Json{{"key", "5_12_3"}});
    EXPECT_EQ(ok("CacheGetSpriteGroup", {"5_12_3"})["status"], "conflict");
    EXPECT_EQ(failure("CacheSpriteEditorAction", {"5_12_3", "publish", "{}"}),
              "The source of 5_12_3 changed since the draft was saved.");

    // Discard carries its body on DELETE.
    since = lastSeq();
    // The revision here is arbitrary text, not the group's own; what counts is that it arrives
    // unchanged in the DELETE body.
    ok("CacheSpriteEditorAction", {"5_12_3", "discard", R"({"revision":"x"})"});
    sent = only(since);
    EXPECT_EQ(sent["method"], "DELETE");
    EXPECT_EQ(sent["path"], "/api/launcher/admin/cache/sprite-groups/5_12_3/draft");
    EXPECT_EQ(sent["body"], Json({{"revision", "x"}}));

    // Import a project, preview and publish it.
    Json project = group["document"];
    // This document was read before the first save, so the earlier draft's name is not in it.
    project["name"] = "imported";
    Json imported = ok("CacheSpriteEditorAction", {"5_12_3", "import", Json{{"project", project}}.dump()});
    EXPECT_EQ(imported["document"]["name"], "imported");
    EXPECT_EQ(ok("CacheSpriteEditorAction", {"5_12_3", "preview", "{}"})["changes"], 1);
    Json published = ok("CacheSpriteEditorAction", {"5_12_3", "publish", "{}"});
    EXPECT_EQ(published["reload"], true);
    EXPECT_TRUE(published["path"].is_string() && published["backup"].is_string());
    Json live = ok("CacheGetSpriteGroup", {"5_12_3"});
    EXPECT_EQ(live["status"], "");
    EXPECT_EQ(live["document"]["name"], "imported");
}

TEST_F(StaffSpritesTest, ExportSavedThroughTheDialog) {
    signInStaff();
    Json exported = ok("CacheSpriteEditorAction", {"5_0_0", "export", R"({"format":"json"})"});
    const std::string name = exported["fileName"];
    EXPECT_EQ(name, "group_5_0_0.json");

    const fs::path folder = home.path() / "exports";
    fs::create_directories(folder);
    // The target already holds text that is not JSON, so the parse below succeeds only if the
    // export replaced it. The inner braces close the stream before the launcher writes.
    const fs::path target = folder / name;
    { std::ofstream(target) << "old"; }
    // Answers are used in order: the first save gets the path, the second gets an empty one, which
    // stands for a cancelled dialog.
    launcher->shell.setAnswers({{"saveFile", {target.string(), ""}}});
    std::string saved = ok("CacheSaveSpriteExport", {name, exported["data"]});
    EXPECT_EQ(saved, target.string());
    EXPECT_EQ(Json::parse(readFile(target))["name"], "compass");
    Json dialog;
    // Read before the second save, so the operation found belongs to the first dialog.
    for (const Json& op : launcher->shell.record())
        if (op["op"] == "saveFileDialog") dialog = op;
    EXPECT_EQ(dialog["title"], "Save exported file");
    EXPECT_EQ(dialog["default_filename"], name);

    // Cancelled: an empty path, nothing written.
    EXPECT_EQ(ok("CacheSaveSpriteExport", {name, "AAAA"}), "");
    EXPECT_EQ(Json::parse(readFile(target))["name"], "compass");
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".halvo-save-")) << entry.path();
}

}  // namespace
}  // namespace halvo::test
