// The game server's own item and NPC definitions ("CFG"), edited through a
// staging workflow: drafts pinned to a revision, a publication plan over up
// to 100 staged definitions that the service checks against its gates, and
// the publication of that plan. Records and bodies here use camelCase keys.
//
// The kind is checked before the sign-in, so a wrong kind fails with its
// own text also when signed out; only "item" and "npc" ever reach a path.
#include <chrono>

#include "staff/staff_rows.hpp"

namespace halvo::staff {

using namespace std::chrono_literals;

namespace {

// Sits first because shapes below are built from it, and constants in one file are initialised
// from top to bottom. The detail reply holds such files as a list, the preview as maps.
const Shape kSourceFile = record({{"path", text()}, {"sha256", text()}, {"bytes", integer()}});

// An entry may come without "draftRevision", so its absence is not a malformed entry.
// "sourceRevision" belongs to the reply as a whole, not to single entries.
const Shape kDefinitionList = record({{"schema", text()},
                                      {"scope", text()},
                                      {"kind", text()},
                                      {"total", integer()},
                                      {"page", integer()},
                                      {"per", integer()},
                                      {"items", listOf(record({{"id", integer()},
                                                               {"name", text()},
                                                               {"status", text()},
                                                               {"draftRevision", text(), omitEmpty}}))},
                                      {"sourceRevision", text()}});

// Used in kDefinitionDetail, where it may be null. Its eight members are written out again in the
// items of kDefinitionStaging, so a change to the draft record has to be made in both places.
const Shape kDefinitionDraft = record({{"kind", text()},
                                       {"id", integer()},
                                       {"revision", text()},
                                       {"baseRecordRevision", text()},
                                       {"changedFields", listOf(text())},
                                       {"actorId", integer()},
                                       {"actorName", text()},
                                       {"savedAt", text()}});

// Get, save and discard all reply with this shape, so after a change the page has the current
// "revision" at hand without a second get. "draft" may be null, while "definition" and
// "liveDefinition" must be objects.
const Shape kDefinitionDetail = record({{"schema", text()},
                                        {"scope", text()},
                                        {"kind", text()},
                                        {"id", integer()},
                                        {"status", text()},
                                        {"revision", text()},
                                        {"liveRecordRevision", text()},
                                        {"sourceRevision", text()},
                                        {"definition", object()},
                                        {"liveDefinition", object()},
                                        {"changedFields", listOf(text())},
                                        {"draft", kDefinitionDraft.orNull()},
                                        {"sourceFiles", listOf(kSourceFile)},
                                        {"publicationEffect", text()}});

// Unlike kDefinitionList this reply has a "count" but no page or per: the staged definitions come
// as one list. Items hold the draft's members plus name, status and a "liveRecordRevision" that
// may be left out.
const Shape kDefinitionStaging = record({{"schema", text()},
                                         {"scope", text()},
                                         {"kind", text()},
                                         {"count", integer()},
                                         {"items", listOf(record({{"kind", text()},
                                                                  {"id", integer()},
                                                                  {"name", text()},
                                                                  {"revision", text()},
                                                                  {"baseRecordRevision", text()},
                                                                  {"changedFields", listOf(text())},
                                                                  {"actorId", integer()},
                                                                  {"actorName", text()},
                                                                  {"savedAt", text()},
                                                                  {"status", text()},
                                                                  {"liveRecordRevision", text(), omitEmpty}}))},
                                         {"sourceRevision", text()}});

// "planToken" and "expiresAt" may be absent, so a preview can be read and shown even when it
// offers nothing to publish; HalvoDefinitionPublish refuses an empty token. Each gate carries its
// own result and detail, so a refused plan can be explained. The count of online players may be
// null, which is not the same as 0: null gives no number at all.
const Shape kDefinitionPreview = record({
    {"schema", text()},
    {"scope", text()},
    {"kind", text()},
    {"ids", listOf(integer())},
    {"safeToPublish", boolean()},
    {"planToken", text(), omitEmpty},
    {"expiresAt", text(), omitEmpty},
    {"sourceRevision", text()},
    {"sourceFiles", mapOf(kSourceFile)},
    {"candidateFiles", mapOf(kSourceFile)},
    {"changes", listOf(record({{"id", integer()},
                               {"name", text()},
                               {"changedFields", listOf(text())},
                               {"before", object()},
                               {"after", object()}}))},
    {"onlinePlayers",
     record({{"available", boolean()}, {"count", integer().orNull()}, {"error", text(), omitEmpty}})},
    {"gates", listOf(record({{"name", text()}, {"passed", boolean()}, {"detail", text()}}))},
    {"publicationEffect", text()},
});

// A reply in this shape is not yet a success: "published" has to be read. "auditReceiptId" may be
// null, whereas "receipt" has to be an object.
const Shape kDefinitionPublication = record({{"schema", text()},
                                             {"published", boolean()},
                                             {"scope", text()},
                                             {"kind", text()},
                                             {"ids", listOf(integer())},
                                             {"sourceRevision", text()},
                                             {"auditReceiptId", integer().orNull()},
                                             {"receipt", object()}});

// The kind fills "{kind}" in most of the paths, so the closed list keeps text such as "item/5" out
// of them. It also rules out "preview" and "publish", which stand at the same place in a path.
Check definitionKind() { return oneOf("kind", {"item", "npc"}, "definition kind must be item or npc"); }

}  // namespace

// Seven rows make up the workflow: list and get to read, save and discard to change a draft,
// staging to see what is waiting, then preview and publish. Preview takes the kind and the ids,
// and its reply can carry a plan token. Publish takes nothing but a token, so the selection cannot
// be altered between the two steps; that is also why it has no kind check.
std::vector<StaffRequest> definitionRequests() {
    // For kind "npc" and id 12 the path ends in /npc/12, and for discarding in /npc/12/draft.
    // "staging" stands where the id would, which is an integer and so cannot collide with it.
    const std::string base = "/launcher/admin/halvo-definitions";
    // The list, get and staging reads get 10 s, the preview 30 s. An empty selection or one of 101
    // ids is refused, while 1 and 100 pass. A bare name in a body is both the argument and its
    // JSON key, so renaming such a parameter also changes what the service receives.
    return {
        {.name = "HalvoDefinitionList",
         .params = {textArg("kind"), textArg("search"), integerArg("page"), integerArg("per")},
         .checks = {definitionKind(), signedIn()},
         .request = getJSONWithLimit(base + "/{kind}", 10s, kOneMiB),
         .query = {{"search", always}, {"page", pageRule}, {"per", perRule}},
         .reply = json(kDefinitionList)},
        {.name = "HalvoDefinitionGet",
         .params = {textArg("kind"), integerArg("id")},
         .checks = {definitionKind(), signedIn(), nonNegative("id", "definition id must be non-negative")},
         .request = getJSONWithLimit(base + "/{kind}/{id}", 10s, kOneMiB),
         .reply = json(kDefinitionDetail)},
        // The definition goes out as the page built it, a null included: what
        // an absent definition means is for the service to say.
        {.name = "HalvoDefinitionSave",
         .params = {textArg("kind"), integerArg("id"), shapedArg("definition", object().orNull()), textArg("expectedRevision")},
         .checks = {definitionKind(), signedIn()},
         .request = putJSON(base + "/{kind}/{id}"),
         .body = {"definition", "expectedRevision"},
         .reply = json(kDefinitionDetail)},
        {.name = "HalvoDefinitionDiscard",
         .params = {textArg("kind"), integerArg("id"), textArg("expectedRevision")},
         .checks = {definitionKind(), signedIn()},
         .request = deleteJSON(base + "/{kind}/{id}/draft"),
         .body = {"expectedRevision"},
         .reply = json(kDefinitionDetail)},
        {.name = "HalvoDefinitionStaging",
         .params = {textArg("kind")},
         .checks = {definitionKind(), signedIn()},
         .request = getJSONWithLimit(base + "/{kind}/staging", 10s, kOneMiB),
         .reply = json(kDefinitionStaging)},
        {.name = "HalvoDefinitionPreview",
         .params = {textArg("kind"), idListArg("ids")},
         .checks = {definitionKind(), signedIn(),
                    countBetween("ids", 1, 100, "select between 1 and 100 definition ids")},
         .request = postJSONWithLimit(base + "/preview", 30s, kOneMiB),
         .body = {"kind", "ids"},
         .reply = json(kDefinitionPreview)},
        // The service switches the server over and checks that the game
        // starts: up to 290 s.
        {.name = "HalvoDefinitionPublish",
         .params = {textArg("planToken")},
         .checks = {signedIn(), notEmpty("planToken", "a reviewed authoritative definition plan is required")},
         .request = postJSONWithLimit(base + "/publish", 290s, kOneMiB),
         .body = {"planToken", {"confirm", constant(true)}},
         .reply = json(kDefinitionPublication)},
    };
}

}  // namespace halvo::staff
