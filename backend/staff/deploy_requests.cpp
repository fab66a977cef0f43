// Cache deploys (a gated preview, then a publish that writes the rebuilt
// archive live) and the live cache's version history with single-file
// reverts. All check the sign-in first. A deploy without a type deploys
// NPCs; the ids go as a JSON list (null when the page gave none).
#include <chrono>

#include "staff/staff_rows.hpp"

namespace halvo::staff {

using namespace std::chrono_literals;

namespace {

// The preview and both publish requests are read with this one shape, so a field changed here
// changes all three. Only pending_edits may be null, and only publish_blocker, diagnostic and
// error are marked omitEmpty. The gates are a map, not a record, so the names of the gates are not
// fixed here.
const Shape kDeployResult = record({
    {"ok", boolean()},
    {"destructive", boolean()},
    {"published", boolean()},
    {"refused", boolean()},
    {"safe_to_publish", boolean()},
    {"pending_edits", integer().orNull()},
    {"changed_ids", listOf(integer())},
    {"gates", mapOf(boolean())},
    {"live_archive_sha256", text()},
    {"planned_archive_sha256", text()},
    {"live_archive_size", integer()},
    {"planned_archive_size", integer()},
    {"live_manifest_sha256", text()},
    {"planned_manifest_sha256", text()},
    {"manifest", object()},
    {"plan_token", text()},
    {"runtime", object()},
    {"publish_blocker", text(), omitEmpty},
    {"exit_code", integer()},
    {"elapsed_ms", integer()},
    {"diagnostic", text(), omitEmpty},
    {"error", text(), omitEmpty},
});

// Paging goes through next_cursor: it is text, like the cursor argument of CacheGetVcsLog, which
// is sent only when it is not empty, so a first page is asked for without one. file_count is a
// field of its own beside files and files_truncated; take the count from it and not from the
// length of the list.
const Shape kVcsLog = record({{"head", text()},
                              {"entries", listOf(record({{"sha", text()},
                                                         {"short_sha", text()},
                                                         {"author_name", text()},
                                                         {"author_email", text()},
                                                         {"when", text()},
                                                         {"subject", text()},
                                                         {"files", listOf(text())},
                                                         {"file_count", integer()},
                                                         {"files_truncated", boolean()},
                                                         {"revertable", boolean()}}))},
                              {"has_more", boolean()},
                              {"next_cursor", text()}});

const Shape kVcsRevert = record({{"ok", boolean()}, {"head", text()}, {"error", text(), omitEmpty}});

// The rebuild and verification of a whole archive take their time.
constexpr std::chrono::seconds kDeployTimeout = 180s;

}  // namespace

// The names in params tie a row together: checks, query and body refer to arguments by them. A
// bare "ids" in a body uses one name for both key and argument, while a pair such as plan_token
// with planToken maps between two. Renaming an argument means changing every mention in its row.
std::vector<StaffRequest> deployRequests() {
    const std::string deploy = "/launcher/admin/cache/deploy";
    // Shared by the preview and the plain publish. CacheDeployPublishPlan spells out the same two
    // arguments before its planToken, so a change here has to be repeated there.
    const std::vector<Param> typeAndIds = {textArg("type"), idListArg("ids")};
    // The preview has no check on the ids, while both publish rows need at least one and set no
    // real upper bound. Those two post to the same path with a constant confirm of true; what
    // tells them apart is the plan_token in the body of the second.
    return {
        {.name = "CacheDeployPreview",
         .params = typeAndIds,
         .checks = {signedIn()},
         .request = postJSONWithLimit(deploy + "/preview", kDeployTimeout, kOneMiB),
         .body = {{"type", argOr("type", "npc")}, "ids"},
         .reply = json(kDeployResult)},
        {.name = "CacheDeployPublish",
         .params = typeAndIds,
         .checks = {signedIn(), countBetween("ids", 1, SIZE_MAX, "no ids to publish")},
         .request = postJSONWithLimit(deploy + "/publish", kDeployTimeout, kOneMiB),
         .body = {{"type", argOr("type", "npc")}, "ids", {"confirm", constant(true)}},
         .reply = json(kDeployResult)},
        {.name = "CacheDeployPublishPlan",
         .params = {textArg("type"), idListArg("ids"), textArg("planToken")},
         .checks = {signedIn(), countBetween("ids", 1, SIZE_MAX, "verified publish plan is required"),
                    notEmpty("planToken", "verified publish plan is required")},
         .request = postJSONWithLimit(deploy + "/publish", kDeployTimeout, kOneMiB),
         .body = {{"type", argOr("type", "npc")}, "ids", {"confirm", constant(true)}, {"plan_token", arg("planToken")}},
         .reply = json(kDeployResult)},
        {.name = "CacheGetVcsLog",
         .params = {textArg("path"), integerArg("limit"), textArg("cursor")},
         .checks = {signedIn()},
         .request = getJSONWithLimit("/launcher/admin/cache/vcs/log", 10s, kOneMiB),
         .query = {{"limit", clamped(1, 50, 30)}, {"path", whenNotEmpty}, {"cursor", whenNotEmpty}},
         .reply = json(kVcsLog)},
        {.name = "CacheRevertFile",
         .params = {textArg("sha"), textArg("path")},
         .checks = {signedIn()},
         .request = postJSONWithLimit("/launcher/admin/cache/vcs/revert", 15s, kOneMiB),
         .body = {"sha", "path"},
         .reply = json(kVcsRevert)},
    };
}

}  // namespace halvo::staff
