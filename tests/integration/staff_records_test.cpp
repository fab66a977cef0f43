// The records the launcher hands the page, for the operations whose replies
// only scripted unit tests answered: each against the dev service's real
// reply, with every key the page reads present and holding what the service
// said. A key the launcher's record names differently from the service's
// reply shows here as a zero value or a missing or stray key.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "../unit/staff/png_test_image.hpp"
#include "staff/base64.hpp"
#include "staff_fixture.hpp"

namespace halvo::test {
namespace {

// Replies to staff operations are checked in two steps: first the exact set of keys with
// expectKeys, then the values, mostly against an earlier reply of the same test instead of fixed
// text. The tests that change something read the current state, save or discard with the revision
// or text they read, and compare the result with the first reading. SetUp runs the base set-up
// before it signs in, so each test starts with a staff session.
class StaffRecordsTest : public StaffTest {
protected:
    void SetUp() override {
        StaffTest::SetUp();
        signInStaff();
    }
};

// The record's keys are exactly `keys`.
void expectKeys(const Json& record, std::set<std::string> keys, const std::string& what) {
    // Call this before indexing a record. On a non-const object, nlohmann's operator[] inserts a
    // null for an absent key, which would then count as present here. A failed assertion leaves
    // just this helper, and the calling test runs on.
    ASSERT_TRUE(record.is_object()) << what << ": " << record.dump().substr(0, 200);
    std::set<std::string> got;
    for (const auto& [key, _] : record.items()) got.insert(key);
    // Comparing sets catches a missing key and a stray one alike, whatever their order in the
    // reply.
    EXPECT_EQ(got, keys) << what;
}

bool isDigest(const Json& value) {
    // This comes first because get_ref throws on a value that is not a string. A null, such as an
    // absent key yields, is therefore simply no digest.
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    // A SHA-256 is 32 bytes, so 64 hex digits, and either letter case passes. The cast is needed
    // because isxdigit is undefined for negative char values.
    return text.size() == 64 && std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Saving and discarding a texture answer with the same full record, so both replies are held to
// this one set.
const std::set<std::string> kTextureDetailKeys = {"id",       "fields",        "live_fields",  "schema",
                                                  "image",    "revision",      "live_revision", "draft_status",
                                                  "image_changed", "cache_path", "has_definition"};

TEST_F(StaffRecordsTest, TextureSavedWithAnImageThenDiscarded) {
    // Kept unchanged as the state that the discard must bring back.
    Json texture = ok("CacheGetTexture", {2});
    const std::string png = pngOfSize(64, 64);
    auto since = lastSeq();
    // The fields go back as they were read, which leaves the image as the one change in this
    // draft.
    Json draft = ok("CacheSaveTexture", {2, texture["revision"], texture["fields"],
                                         "data:image/png;base64," + staff::encodeBase64(png)});
    EXPECT_EQ(only(since)["body"]["png"], "data:image/png;base64," + staff::encodeBase64(png));
    expectKeys(draft, kTextureDetailKeys, "saved texture");
    EXPECT_EQ(draft["id"], 2);
    EXPECT_EQ(draft["draft_status"], "draft");
    EXPECT_EQ(draft["image_changed"], true);
    expectKeys(draft["image"], {"width", "height", "source_type", "format", "bytes", "sha256", "has_alpha"}, "image");
    EXPECT_EQ(draft["image"]["width"], 64);
    EXPECT_EQ(draft["image"]["height"], 64);
    // The size counts the PNG's own bytes, not the longer base64 text that was sent.
    EXPECT_EQ(draft["image"]["bytes"], png.size());
    EXPECT_TRUE(isDigest(draft["image"]["sha256"]));
    // A draft gets a revision of its own while live_revision stays, since nothing has been
    // published.
    EXPECT_NE(draft["revision"], texture["revision"]);
    EXPECT_EQ(draft["live_revision"], texture["live_revision"]);
    ASSERT_FALSE(draft["schema"].empty());
    expectKeys(draft["schema"][0], {"key", "label", "kind", "min", "max", "help"}, "schema entry");

    since = lastSeq();
    // The discard has to name the draft's revision, not the one the texture was first read at.
    Json discarded = ok("CacheDiscardTexture", {2, draft["revision"]});
    Json request = only(since);
    EXPECT_EQ(request["method"], "DELETE");
    EXPECT_EQ(request["body"], Json({{"revision", draft["revision"]}}));
    expectKeys(discarded, kTextureDetailKeys, "discarded texture");
    EXPECT_EQ(discarded["id"], 2);
    EXPECT_EQ(discarded["draft_status"], "live");
    EXPECT_EQ(discarded["image_changed"], false);
    // Discarding returns to the very revision read at the start, not to a new one.
    EXPECT_EQ(discarded["revision"], texture["revision"]);
    EXPECT_EQ(discarded["fields"], texture["fields"]);
    EXPECT_FALSE(discarded["cache_path"].get<std::string>().empty());
    // The draft is gone: the old revision no longer pins anything.
    EXPECT_FALSE(failure("CacheDiscardTexture", {2, draft["revision"]}).empty());
}

TEST_F(StaffRecordsTest, DefinitionStagingListsTheDraftUntilItIsDiscarded) {
    // The test relies on the service starting out with a draft for item 4; without one it stops
    // here.
    Json detail = ok("HalvoDefinitionGet", {"item", 4});
    ASSERT_EQ(detail["status"], "staged");

    Json staging = ok("HalvoDefinitionStaging", {"item"});
    expectKeys(staging, {"schema", "scope", "kind", "count", "items", "sourceRevision"}, "staging");
    EXPECT_EQ(staging["kind"], "item");
    EXPECT_FALSE(staging["schema"].get<std::string>().empty());
    EXPECT_FALSE(staging["sourceRevision"].get<std::string>().empty());
    EXPECT_EQ(staging["count"], staging["items"].size());
    // Points into staging, which must therefore outlive it and keep its items unchanged while it
    // is in use.
    const Json* staged = nullptr;
    for (const Json& item : staging["items"])
        if (item["id"] == 4) staged = &item;
    ASSERT_NE(staged, nullptr) << staging.dump().substr(0, 400);
    std::set<std::string> itemKeys = {"kind",    "id",      "name",     "revision",  "baseRecordRevision", "changedFields",
                                      "actorId", "actorName", "savedAt", "status"};
    // This key is optional: an entry may lack it, but having it is no stray key.
    if (staged->contains("liveRecordRevision")) itemKeys.insert("liveRecordRevision");
    expectKeys(*staged, itemKeys, "staged item");
    EXPECT_EQ((*staged)["kind"], "item");
    // The queue entry must agree with the detail read before it, on the draft's revision as well
    // as on the changed fields.
    EXPECT_EQ((*staged)["revision"], detail["draft"]["revision"]);
    EXPECT_EQ((*staged)["changedFields"], detail["changedFields"]);
    EXPECT_FALSE((*staged)["name"].get<std::string>().empty());
    EXPECT_FALSE((*staged)["actorName"].get<std::string>().empty());
    EXPECT_FALSE((*staged)["savedAt"].get<std::string>().empty());
    EXPECT_NE((*staged)["actorId"], 0);

    auto since = lastSeq();
    // The revision sent is the detail's own, and the body carries it alone, without the kind or
    // the id.
    Json discarded = ok("HalvoDefinitionDiscard", {"item", 4, detail["revision"]});
    EXPECT_EQ(only(since)["body"], Json({{"expectedRevision", detail["revision"]}}));
    expectKeys(discarded,
               {"schema", "scope", "kind", "id", "status", "revision", "liveRecordRevision", "sourceRevision", "definition",
                "liveDefinition", "changedFields", "draft", "sourceFiles", "publicationEffect"},
               "discarded definition");
    EXPECT_EQ(discarded["id"], 4);
    // The status after a discard is left open here; it just may not be staged any more.
    EXPECT_NE(discarded["status"], "staged");
    EXPECT_TRUE(discarded["draft"].is_null());
    EXPECT_TRUE(discarded["changedFields"].empty());
    // With the draft gone, the definition in effect is the live one again.
    EXPECT_EQ(discarded["definition"], discarded["liveDefinition"]);
    ASSERT_FALSE(discarded["sourceFiles"].empty());
    expectKeys(discarded["sourceFiles"][0], {"path", "sha256", "bytes"}, "source file");

    Json after = ok("HalvoDefinitionStaging", {"item"});
    // The count falls by exactly one, so drafts of other items stay in the queue.
    EXPECT_EQ(after["count"], staging["count"].get<int>() - 1);
    for (const Json& item : after["items"]) EXPECT_NE(item["id"], 4);
}

TEST_F(StaffRecordsTest, NpcSchemaStagingAndTomlValidation) {
    Json schema = ok("CacheGetNpcSchema");
    ASSERT_TRUE(schema.is_object());
    EXPECT_FALSE(schema.empty()) << "the service's schema document is handed on unchanged";

    Json npc = ok("CacheGetNpc", {12});
    Json definition = npc["definition"];
    // The edit is made on a copy, under a new name that can be recognised in the queue and in the
    // validation below.
    definition["identity"]["name"] = "Staged guard";
    Json saved = ok("CacheSaveNpcDefinition", {12, definition, npc["revision"]});

    Json queue = ok("CacheGetNpcStaging");
    expectKeys(queue, {"ok", "liveArchiveSha256", "count", "items", "runtime"}, "npc queue");
    EXPECT_EQ(queue["ok"], true);
    EXPECT_TRUE(isDigest(queue["liveArchiveSha256"]));
    EXPECT_EQ(queue["count"], queue["items"].size());
    EXPECT_FALSE(queue["runtime"].empty());
    const Json* staged = nullptr;
    for (const Json& item : queue["items"])
        if (item["id"] == 12) staged = &item;
    ASSERT_NE(staged, nullptr);
    expectKeys(*staged, {"id", "name", "revision", "liveRecordSha256", "status", "changedFields", "issues", "draft"},
               "queued npc");
    // The queue shows the name from the draft, not the live one.
    EXPECT_EQ((*staged)["name"], "Staged guard");
    EXPECT_EQ((*staged)["revision"], saved["revision"]);
    EXPECT_TRUE(isDigest((*staged)["liveRecordSha256"]));
    EXPECT_EQ((*staged)["changedFields"], saved["changedFields"]);
    // The nested draft has snake_case keys such as actor_id and saved_at, while the entry around
    // it uses camelCase, so the two sets can't be swapped.
    expectKeys((*staged)["draft"],
               {"schema", "id", "base_live_record_sha256", "revision", "actor_id", "actor_name", "saved_at",
                "changed_fields"},
               "npc draft");
    EXPECT_EQ((*staged)["draft"]["revision"], saved["revision"]);

    auto since = lastSeq();
    // The TOML that the save returned is validated as it stands, so it must lead back to the same
    // staged definition.
    Json validation = ok("CacheValidateNpcToml", {12, saved["toml"]});
    EXPECT_EQ(only(since)["body"], Json({{"toml", saved["toml"]}}));
    expectKeys(validation,
               {"ok", "id", "definition", "liveDefinition", "canonicalToml", "canonicalSha256", "liveRecordSha256",
                "patchedRecordSha256", "encodedSize", "changedFields", "issues"},
               "npc validation");
    EXPECT_EQ(validation["ok"], true);
    EXPECT_EQ(validation["id"], 12);
    EXPECT_EQ(validation["definition"]["identity"]["name"], "Staged guard");
    EXPECT_FALSE(validation["canonicalToml"].get<std::string>().empty());
    EXPECT_TRUE(isDigest(validation["canonicalSha256"]));
    EXPECT_TRUE(isDigest(validation["patchedRecordSha256"]));
    // The new name changes the encoded record, so its digest cannot equal that of the live one.
    EXPECT_NE(validation["patchedRecordSha256"], validation["liveRecordSha256"]);
    EXPECT_GT(validation["encodedSize"].get<std::int64_t>(), 0);
}

TEST_F(StaffRecordsTest, ReferenceRefreshAndSequences) {
    // Read before the refresh to have a digest to compare with.
    Json before = ok("CacheListReferenceObjects", {"", 1, 200});
    auto since = lastSeq();
    Json refreshed = ok("CacheRefreshReferenceObjects");
    Json request = only(since);
    EXPECT_EQ(request["method"], "POST");
    // The refresh has no arguments, yet its POST carries an empty JSON object as the body.
    EXPECT_EQ(request["body"], Json::object());
    expectKeys(refreshed, {"total", "page", "per", "items", "fetched_at", "config_sha256"}, "reference list");
    EXPECT_GT(refreshed["total"].get<std::int64_t>(), 0);
    EXPECT_FALSE(refreshed["items"].empty());
    expectKeys(refreshed["items"][0], {"id", "name"}, "reference object");
    EXPECT_FALSE(refreshed["fetched_at"].get<std::string>().empty());
    // Fetching the list again leaves the digest as it was, because the configuration did not
    // change in between.
    EXPECT_EQ(refreshed["config_sha256"], before["config_sha256"]);
    EXPECT_FALSE(refreshed["config_sha256"].get<std::string>().empty());

    Json seqs = ok("CacheListSeqs", {"", 1, 200});
    expectKeys(seqs, {"total", "page", "per", "items"}, "seq list");
    ASSERT_FALSE(seqs["items"].empty());
    // The total covers the whole list and items just one page of at most 200, so the total may be
    // larger but never smaller.
    EXPECT_EQ(seqs["total"].get<std::size_t>() >= seqs["items"].size(), true);
    expectKeys(seqs["items"][0], {"id", "name"}, "seq entry");
    // Taking the id from the list spares the test from relying on a particular sequence.
    const std::int64_t id = seqs["items"][0]["id"];

    Json seq = ok("CacheGetSeq", {id});
    since = lastSeq();
    // The text is saved back just as it was read, so the fields in the reply must equal those from
    // before.
    Json saved = ok("CacheSaveSeq", {id, seq["toml"]});
    EXPECT_EQ(only(since)["body"], Json({{"toml", seq["toml"]}}));
    expectKeys(saved, {"id", "size", "sha256", "fields"}, "seq save");
    EXPECT_EQ(saved["id"], id);
    EXPECT_GT(saved["size"].get<std::int64_t>(), 0);
    EXPECT_TRUE(isDigest(saved["sha256"]));
    EXPECT_EQ(saved["fields"], seq["fields"]);
}

}  // namespace
}  // namespace halvo::test
