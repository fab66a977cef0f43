// NPC definitions, edited on the service as revision-pinned drafts. Only the
// list and the get check the sign-in; the others go out with whatever token
// there is and leave refusals to the service. Every change carries the
// revision it started from ("expected_revision"), passed through unchanged,
// also when empty.
//
// Values of the definition that may be absent stay absent: they travel as
// JSON null (never as 0), and `morph.children` may hold nulls.
#include <chrono>

#include "staff/staff_rows.hpp"

namespace halvo::staff {

using namespace std::chrono_literals;

namespace {

// Integer that may be absent. orNull() makes shapeValue keep a JSON null; with plain integer() an
// absent "size" would turn into 0 and be saved as a real value. These two shapes must stay above
// the records that copy them, because the constants in this file are initialised from top to
// bottom.
const Shape kOptInt = integer().orNull();
const Shape kOptText = text().orNull();

// One shape for both directions: it normalises the definition an editor sends and decodes the ones
// in replies, so a key missing here is dropped both ways. Groups without orNull() are filled in
// when absent: {} comes out with four nulls under "identity", empty lists under "models" and false
// for "renderPriority". "turns" and "morph" are nullable as a whole, so they stay a single null
// instead of becoming a record of nulls. A null inside "body" or "chatHead" becomes 0, while one
// inside "actions" is kept.
const Shape kNpcDefinition = record({
    {"identity",
     record({{"name", kOptText}, {"description", kOptText}, {"size", kOptInt}, {"combatLevel", kOptInt}})},
    {"models", record({{"body", listOf(integer())}, {"chatHead", listOf(integer())}})},
    {"animations",
     record({{"standing", kOptInt},
             {"walking", kOptInt},
             {"turns", record({{"half", kOptInt}, {"clockwise", kOptInt}, {"anticlockwise", kOptInt}}).orNull()}})},
    {"actions", listOf(kOptText)},
    {"appearance", record({{"recolors", listOf(record({{"from", integer()}, {"to", integer()}}))},
                           {"widthScale", kOptInt},
                           {"heightScale", kOptInt},
                           {"renderPriority", boolean()},
                           {"lightModifier", kOptInt},
                           {"shadowModifierRaw", kOptInt},
                           {"headIcon", kOptInt}})},
    {"behavior", record({{"drawMapDot", boolean()}, {"interactable", boolean()}, {"rotation", kOptInt}})},
    {"morph", record({{"varbit", kOptInt}, {"varp", kOptInt}, {"children", listOf(kOptInt)}}).orNull()},
});

// Texts only, each "" when absent. The values of "code" and "severity" are not checked against any
// list, so an unfamiliar one reaches the editor unchanged.
const Shape kNpcIssue = record({{"path", text()}, {"code", text()}, {"severity", text()}, {"message", text()}});

// Not nullable itself; the detail and the queue use kNpcDraft.orNull(), so "no draft" arrives as
// null and not as a draft with id 0 and empty texts.
const Shape kNpcDraft = record({{"schema", text()},
                                {"id", integer()},
                                {"base_live_record_sha256", text()},
                                {"revision", text()},
                                {"actor_id", integer()},
                                {"actor_name", text()},
                                {"saved_at", text()},
                                {"changed_fields", listOf(text())}});

// "draft_revision" is the one key an entry can lack: omitEmpty drops it when it is absent, null or
// "". "draft_status" is always there, so readers can rely on that one.
const Shape kNpcList = record({{"total", integer()},
                               {"page", integer()},
                               {"per", integer()},
                               {"items", listOf(record({{"id", integer()},
                                                        {"name", text()},
                                                        {"draft_status", text()},
                                                        {"draft_revision", text(), omitEmpty}}))}});

// "effectiveDefinition", "fields" and "runtime" are handed on as they came, without dropping or
// filling keys inside them; null becomes {} and anything else that is not an object fails the
// decode. "ok" is carried as data, so a reply with false still decodes as a success.
// npcDetailAsSaveResult relies on "id", "revision", "toml" and "fields" being named here.
const Shape kNpcDetail = record({
    {"ok", boolean()},
    {"id", integer()},
    {"revision", text()},
    {"liveRecordSha256", text()},
    {"status", text()},
    {"definition", kNpcDefinition},
    {"liveDefinition", kNpcDefinition},
    {"effectiveDefinition", object()},
    {"toml", text()},
    {"canonicalToml", text()},
    {"fields", object()},
    {"changedFields", listOf(text())},
    {"issues", listOf(kNpcIssue)},
    {"draft", kNpcDraft.orNull()},
    {"runtime", object()},
    {"vcs_sha", text(), omitEmpty},
});

// Shared by both validate rows, so the answer looks the same whether a definition or TOML was
// sent. Problems come back in "issues" as part of a successful result, not as an error of the
// call.
const Shape kNpcValidation = record({
    {"ok", boolean()},
    {"id", integer()},
    {"definition", kNpcDefinition},
    {"liveDefinition", kNpcDefinition},
    {"canonicalToml", text()},
    {"canonicalSha256", text()},
    {"liveRecordSha256", text()},
    {"patchedRecordSha256", text()},
    {"encodedSize", integer()},
    {"changedFields", listOf(text())},
    {"issues", listOf(kNpcIssue)},
});

// Entries carry digests, changed fields and issues but no definitions; an editor that needs one
// has to ask for the NPC's detail. A missing "items" becomes [].
const Shape kNpcQueue = record({
    {"ok", boolean()},
    {"liveArchiveSha256", text()},
    {"count", integer()},
    {"items", listOf(record({{"id", integer()},
                             {"name", text()},
                             {"revision", text()},
                             {"liveRecordSha256", text()},
                             {"status", text()},
                             {"changedFields", listOf(text())},
                             {"issues", listOf(kNpcIssue)},
                             {"draft", kNpcDraft.orNull()}}))},
    {"runtime", object()},
});

// The older TOML save answers with the NPC's detail; the editors expect a
// save result: the stored TOML's length in bytes, and the revision standing
// in for the digest.
Result<Json> npcDetailAsSaveResult(Json detail) {
    // Runs as the reply's `then` step, after kNpcDetail has shaped the value. That is what makes
    // the lookups hold: "toml" is a string by now, "" if it was absent, and get_ref would throw on
    // another type. The size counts UTF-8 bytes, so a lone "é" gives 2. "fields" can be moved out
    // because nothing reads it from `detail` again.
    return Json{{"id", detail["id"]},
                {"size", detail["toml"].get_ref<const std::string&>().size()},
                {"sha256", detail["revision"]},
                {"fields", std::move(detail["fields"])}};
}

}  // namespace

// Refers to the constant above, which lives until the program ends. Copying the returned shape
// shares its nodes, so a copy costs little.
const Shape& npcDefinitionShape() { return kNpcDefinition; }

// Returns the rows as plain data, built anew on each call; nothing is sent until a row is run.
// Reads wait up to 10 seconds and validation up to 15, while the PUT and DELETE rows take the
// write timeout that putJSON and deleteJSON set.
std::vector<StaffRequest> npcRequests() {
    // Common start of the paths; StaffEnv::apiURL puts "/api" in front. "{id}" is replaced by the
    // argument of that name, so id 7 gives "/api/launcher/admin/cache/npcs/7". As the id is
    // converted to an integer first, a filled path cannot turn into "/schema" or "/staging".
    const std::string npcs = "/launcher/admin/cache/npcs";
    // Arguments arrive by position, so the order of `.params` is the calling contract: swapping
    // "toml" and "expectedRevision" would go unnoticed, since both are texts. The names tie each
    // row together, as placeholders, checks, query and body look arguments up by them.
    // CacheResetNpc sends its revision in the body of a DELETE.
    return {
        {.name = "CacheListNpcs",
         .params = {textArg("search"), integerArg("page"), integerArg("per")},
         .checks = {signedIn()},
         .request = getJSONWithLimit(npcs, 10s, kOneMiB),
         .query = {{"search", always}, {"page", pageRule}, {"per", perRule}},
         .reply = json(kNpcList)},
        {.name = "CacheGetNpc",
         .params = {integerArg("id")},
         .checks = {signedIn(), nonNegative("id", "invalid id {}")},
         .request = getJSONWithLimit(npcs + "/{id}", 10s, kOneMiB),
         .reply = json(kNpcDetail)},
        {.name = "CacheGetNpcSchema",
         .request = getJSONWithLimit(npcs + "/schema", 10s, kOneMiB),
         .reply = json(object())},
        {.name = "CacheGetNpcStaging",
         .request = getJSONWithLimit(npcs + "/staging", 10s, kOneMiB),
         .reply = json(kNpcQueue)},
        {.name = "CacheValidateNpc",
         .params = {integerArg("id"), shapedArg("definition", kNpcDefinition)},
         .request = postJSONWithLimit(npcs + "/{id}/validate", 15s, kOneMiB),
         .body = {"definition"},
         .reply = json(kNpcValidation)},
        {.name = "CacheValidateNpcToml",
         .params = {integerArg("id"), textArg("toml")},
         .request = postJSONWithLimit(npcs + "/{id}/validate", 15s, kOneMiB),
         .body = {"toml"},
         .reply = json(kNpcValidation)},
        {.name = "CacheSaveNpcDefinition",
         .params = {integerArg("id"), shapedArg("definition", kNpcDefinition), textArg("expectedRevision")},
         .request = putJSON(npcs + "/{id}"),
         .body = {"definition", {"expected_revision", arg("expectedRevision")}},
         .reply = json(kNpcDetail)},
        {.name = "CacheSaveNpcToml",
         .params = {integerArg("id"), textArg("toml"), textArg("expectedRevision")},
         .request = putJSON(npcs + "/{id}"),
         .body = {"toml", {"expected_revision", arg("expectedRevision")}},
         .reply = json(kNpcDetail)},
        {.name = "CacheResetNpc",
         .params = {integerArg("id"), textArg("expectedRevision")},
         .request = deleteJSON(npcs + "/{id}/staging"),
         .body = {{"expected_revision", arg("expectedRevision")}},
         .reply = json(kNpcDetail)},
        {.name = "CacheSaveNpc",
         .params = {integerArg("id"), textArg("toml")},
         .request = putJSON(npcs + "/{id}"),
         .body = {"toml"},
         .reply = json(kNpcDetail, npcDetailAsSaveResult)},
    };
}

}  // namespace halvo::staff
