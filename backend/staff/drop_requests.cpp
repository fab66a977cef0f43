// NPC drop tables and NPC placements, both edited through a
// verify-then-publish workflow on the service. The records are the
// service's and travel unchanged as JSON objects; what is fixed here are
// the request shapes, the query keys with their bounds, the keys a body
// holds only in some cases, and the checks on terrain tiles.
//
// The drop operations and the placement reads check the sign-in; the
// placement changes (validate, stage, discard, preview, publish) go out
// with whatever token there is, without an authorization header when there
// is none, and leave a refusal to the service.
#include <chrono>
#include <regex>

#include "staff/staff_rows.hpp"

namespace halvo::staff {

using namespace std::chrono_literals;

namespace {

// Both base paths are extended by the rows below. "/history" and "/{ownerId}" sit at the same
// level under the drops, which works because ownerId is an integer and so cannot spell "history".
const std::string kDrops = "/launcher/admin/npc-drops";
const std::string kPlacements = "/launcher/admin/npc-placements";

// "npc", "system" or "all"; anything else lists NPC tables.
std::optional<std::string> ownerType(const Json& arg) {
    // An argument that is not a string becomes an empty one here, which then falls through to
    // "npc" like any unknown word.
    const std::string type = arg.is_string() ? arg.get<std::string>() : std::string();
    // The comparison is exact, so "system" is passed on while "System" ends up as "npc".
    if (type == "npc" || type == "system" || type == "all") return type;
    // Unlike filterValue this never gives nullopt, so the list request has a type whatever the
    // page passed.
    return "npc";
}

// A list filter: left out when empty or "all".
std::optional<std::string> filterValue(const Json& arg) {
    // Tested before get_ref, which throws when the JSON value is of another type. A missing or
    // non-string filter therefore means no filter instead of an exception.
    if (!arg.is_string()) return std::nullopt;
    const std::string& value = arg.get_ref<const std::string&>();
    // With the movement argument "all" or "" the query has no movement key; any other text, such
    // as "All", goes to the service as it stands.
    if (value.empty() || value == "all") return std::nullopt;
    return value;
}

// Used by the drop list and the placement list alike, so changing these numbers changes the page
// size of both.
constexpr QueryRule kDropPer = clamped(1, 250, 100);

// Regions are numbered x * 256 + y; terrain exists on planes 0 to 3; the
// revision is the underlay catalog's SHA-256.
Check tileArguments() {
    // A custom check answers with the error text, or with nullopt when the arguments may pass. The
    // region and plane end up in the path of the tile request and the revision in its query, so
    // all three are settled before anything is sent.
    return custom([](const CallArgs& a) -> std::optional<std::string> {
        // Static, so the expression is compiled on the first call and reused. Only lower-case hex
        // digits match; the same hash written in upper case is refused.
        static const std::regex kRevision("^[0-9a-f]{64}$");
        const std::int64_t region = a.integer("region");
        const std::int64_t plane = a.integer("plane");
        // The region limit is 256 * 256: x 50 and y 50 give 50 * 256 + 50 = 12850, and the largest
        // pair, 255 and 255, gives 65535. A region of 65536 would need an x of 256 and is refused.
        if (region < 0 || region >= 65536 || plane < 0 || plane > 3 || !std::regex_match(a.text("revision"), kRevision))
            return "invalid map region, plane or revision";
        return std::nullopt;
    });
}

}  // namespace

// Changes take two steps. NpcDropPreview or NpcDropRollbackPreview carries the full change
// together with the revision it expects, and NpcDropPublish then sends only a plan token and the
// confirmation. That confirmation is the caller's own boolean, not a constant, so a false one is
// sent as false.
std::vector<StaffRequest> dropRequests() {
    // Not nullable, in contrast to the placement shape further down: a drop preview needs a table
    // object.
    const Shape table = object();
    // In the history and the rollback preview the owner depends on two arguments: ownerId is used
    // unless "all" is set, so a caller passing both gets the request for all owners. The time
    // allowed grows with the work, from 10 seconds for reads through 30 for previews to 45 for the
    // publish.
    return {
        {.name = "NpcDropList",
         .params = {textArg("search"), integerArg("page"), integerArg("per"), textArg("ownerType")},
         .checks = {signedIn()},
         .request = getJSONWithLimit(kDrops, 10s, kOneMiB),
         .query = {{"page", pageRule},
                   {"per", kDropPer},
                   {"type", customValue(ownerType), "ownerType"},
                   {"search", whenNotEmpty}},
         .reply = json(object())},
        {.name = "NpcDropGet",
         .params = {integerArg("ownerId"), textArg("revision")},
         .checks = {signedIn()},
         .request = getJSONWithLimit(kDrops + "/{ownerId}", 10s, kOneMiB),
         .query = {{"revision", whenNotEmpty}},
         .reply = json(object())},
        {.name = "NpcDropHistory",
         .params = {integerArg("ownerId"), boolArg("all"), integerArg("limit")},
         .checks = {signedIn()},
         .request = getJSONWithLimit(kDrops + "/history", 10s, kOneMiB),
         .query = {{"limit", clamped(1, 200, 50)}, {"owner_id", unchanged, "ownerId", "all"}},
         .reply = json(object())},
        {.name = "NpcDropPreview",
         .params = {textArg("operation"), shapedArg("table", table), textArg("expectedRevision")},
         .checks = {signedIn()},
         .request = postJSONWithLimit(kDrops + "/preview", 30s, kOneMiB),
         .body = {"operation", {"expected_revision", arg("expectedRevision")}, "table"},
         .reply = json(object())},
        {.name = "NpcDropRollbackPreview",
         .params = {textArg("expectedRevision"), textArg("sourceRevision"), integerArg("ownerId"), boolArg("all")},
         .checks = {signedIn()},
         .request = postJSONWithLimit(kDrops + "/rollback/preview", 30s, kOneMiB),
         .body = {{"expected_revision", arg("expectedRevision")},
                  {"source_revision", arg("sourceRevision")},
                  {"owner_id", argUnless("ownerId", "all")}},
         .reply = json(object())},
        {.name = "NpcDropPublish",
         .params = {textArg("planToken"), boolArg("confirm")},
         .checks = {signedIn()},
         .request = postJSONWithLimit(kDrops + "/publish", 45s, kOneMiB),
         .body = {{"plan_token", arg("planToken")}, "confirm"},
         .reply = json(object())},
    };
}

// Placement changes are collected as drafts first: stage adds or updates one, staging lists them,
// discard removes one by its id, and preview takes a list of draft ids. The publish names no
// drafts at all, only the plan token. Validate takes a placement directly and needs no draft id.
std::vector<StaffRequest> placementRequests() {
    // Nullable, so an operation that has no placement to give can pass null. Stage sends the key
    // only when a placement was given, whereas validate names it in the body without that
    // condition.
    const Shape placement = object().orNull();
    // The plane filter of the list and the map accepts 0 to 15, wider than the 0 to 3 of the
    // terrain tiles, so the two bounds must not be merged. In the stage body
    // expected_draft_revision hangs on draftId as well as on its own argument: a new draft without
    // an id has no earlier revision to compare. The tile row is the only one that reads raw bytes,
    // and it fails when they do not carry the PNG signature.
    return {
        {.name = "NpcPlacementUnderlay",
         .checks = {signedIn()},
         .request = getJSONWithLimit(kPlacements + "/underlay", 10s, kOneMiB),
         .reply = json(object())},
        {.name = "NpcPlacementUnderlayTile",
         .params = {integerArg("region"), integerArg("plane"), textArg("revision")},
         .checks = {signedIn(), tileArguments()},
         .request = getRaw(kPlacements + "/underlay/{plane}/{region}.png"),
         .query = {{"revision", always}},
         .reply = pngSigned(pngDataURL(), "map underlay did not return a PNG")},
        {.name = "NpcPlacementList",
         .params = {textArg("search"), integerArg("page"), integerArg("per"), integerArg("plane"), textArg("movement"),
                    textArg("source"), textArg("draft")},
         .checks = {signedIn()},
         .request = getJSONWithLimit(kPlacements, 10s, kOneMiB),
         .query = {{"page", pageRule},
                   {"per", kDropPer},
                   {"search", whenNotEmpty},
                   {"plane", onlyWithin(0, 15)},
                   {"movement", customValue(filterValue)},
                   {"source", customValue(filterValue)},
                   {"draft", customValue(filterValue)}},
         .reply = json(object())},
        {.name = "NpcPlacementMap",
         .params = {integerArg("plane")},
         .checks = {signedIn()},
         .request = getJSONWithLimit(kPlacements + "/map", 10s, kOneMiB),
         .query = {{"plane", onlyWithin(0, 15)}},
         .reply = json(object())},
        {.name = "NpcPlacementGet",
         .params = {textArg("key")},
         .checks = {signedIn(), notEmpty("key", "placement key is required")},
         .request = getJSONWithLimit(kPlacements + "/{key}", 10s, kOneMiB),
         .reply = json(object())},
        {.name = "NpcPlacementValidate",
         .params = {shapedArg("placement", placement), textArg("sourceKey")},
         .request = postJSONWithLimit(kPlacements + "/validate", 15s, kOneMiB),
         .body = {"placement", {"source_key", argWhenGiven("sourceKey")}},
         .reply = json(object())},
        {.name = "NpcPlacementStage",
         .params = {textArg("operation"), textArg("sourceKey"), shapedArg("placement", placement),
                    textArg("expectedRevision"), textArg("draftId"), textArg("expectedDraftRevision")},
         .request = postJSONWithLimit(kPlacements + "/stage", 15s, kOneMiB),
         .body = {"operation",
                  {"expected_revision", arg("expectedRevision")},
                  {"source_key", argWhenGiven("sourceKey")},
                  {"placement", argWhenGiven("placement")},
                  {"draft_id", argWhenGiven("draftId")},
                  {"expected_draft_revision", argWhenGiven("expectedDraftRevision", "draftId")}},
         .reply = json(object())},
        {.name = "NpcPlacementStaging",
         .request = getJSONWithLimit(kPlacements + "/staging", 10s, kOneMiB),
         .reply = json(object())},
        {.name = "NpcPlacementDiscard",
         .params = {textArg("draftId"), textArg("expectedDraftRevision")},
         .request = deleteJSON(kPlacements + "/staging/{draftId}"),
         .body = {{"expected_draft_revision", arg("expectedDraftRevision")}},
         .reply = json(object())},
        {.name = "NpcPlacementPreview",
         .params = {shapedArg("draftIds", listOf(text()))},
         .request = postJSONWithLimit(kPlacements + "/preview", 30s, kOneMiB),
         .body = {{"draft_ids", arg("draftIds")}},
         .reply = json(object())},
        {.name = "NpcPlacementPublish",
         .params = {textArg("planToken"), boolArg("confirm")},
         .request = postJSONWithLimit(kPlacements + "/publish", 110s, kOneMiB),
         .body = {{"plan_token", arg("planToken")}, "confirm"},
         .reply = json(object())},
    };
}

}  // namespace halvo::staff
