// The game-data editors' requests: items, objects ("locs"), animation
// sequences, models, interfaces, the read-only reference world and model
// imports from it. Every one checks the sign-in first; the service decides
// what the account may do.
#include <chrono>

#include "staff/staff_rows.hpp"

namespace halvo::staff {

using namespace std::chrono_literals;

namespace {

// The highest accepted id, not a count of ids. The requests for single reference objects and
// models use it as their upper bound too.
constexpr std::int64_t kMaxReferenceId = 131069;

// Must stay above kReferenceList: namespace-level constants of one file are initialised from top
// to bottom, and that one is built from this.
const Shape kListEntry = record({{"id", integer()}, {"name", text()}});

// Wraps an entry shape in the paging envelope that the list replies here share. Members in extra
// go beside "items", not into the entries: kReferenceList ends up with total, page, per, items,
// fetched_at and config_sha256.
Shape pagedList(Shape entry, std::vector<ShapeMember> extra = {}) {
    std::vector<ShapeMember> members = {
        {"total", integer()}, {"page", integer()}, {"per", integer()}, {"items", listOf(std::move(entry))}};
    for (auto& m : extra) members.push_back(std::move(m));
    return record(std::move(members));
}

// One item, loc, seq or reference object. `fields` is read leniently by the
// editors' gets: a malformed one leaves an empty object and the get succeeds.
Shape itemDetail(bool lenientFields) {
    // addRecordKind passes true for the editors' gets; CacheGetReferenceObject passes false and so
    // uses the strict object.
    return record({{"id", integer()}, {"toml", text()}, {"fields", lenientFields ? lenientObject() : object()}});
}

const Shape kInterfaceEntry = record({{"id", integer()},
                                      {"parent", integer()},
                                      {"type", integer()},
                                      {"label", text()},
                                      {"width", integer()},
                                      {"height", integer()},
                                      {"has_children", boolean()}});

// "def" is read leniently, while "json" is plain text; CacheSaveInterface sends its text back
// under that same key.
const Shape kInterfaceDetail = record({{"id", integer()}, {"json", text()}, {"def", lenientObject()}});

// The refresh request replies with this shape too, so the page can show its answer just as it
// shows a fetched list.
const Shape kReferenceList = pagedList(kListEntry, {{"fetched_at", text()}, {"config_sha256", text()}});

// The model file's header as the service reads it.
const Shape kModelTrailer = record({
    {"format", text()},
    {"vertexCount", integer()},
    {"triangleCount", integer()},
    {"texturedTriangleCount", integer()},
    {"useTextures", integer()},
    {"useTrianglePriority", integer()},
    {"useAlpha", integer()},
    {"useTriangleSkins", integer()},
    {"useVertexSkins", integer()},
    {"useAnimaya", integer(), omitEmpty},
    {"useFaceTextures", integer(), omitEmpty},
    {"dataLengthX", integer()},
    {"dataLengthY", integer()},
    {"dataLengthZ", integer()},
    {"dataLengthTriangle", integer()},
    {"dataLengthVertexBundle", integer(), omitEmpty},
    {"dataLengthFaceBundle", integer(), omitEmpty},
});

// "trailer" may be null, so whoever shows this reply must cope with a model that has an id and a
// size but no header values.
const Shape kModelDetail = record({{"id", integer()}, {"size", integer()}, {"trailer", kModelTrailer.orNull()}});

// A decoded mesh, ready to draw.
const Shape kReferenceMesh = record({
    {"id", integer()},
    {"vertexCount", integer()},
    {"triangleCount", integer()},
    {"positions", listOf(number())},
    {"triangleIndices", listOf(integer())},
    {"faceColorsHsl", listOf(integer())},
    {"vertexSkin", listOf(integer())},
    {"triangleSkin", listOf(integer())},
    {"trianglePriority", listOf(integer())},
    {"bounds", listOf(number())},
    {"textureIds", listOf(integer())},
});

// "existing_mesh" may be null, "mesh" may not. The plan token ties the two import steps together:
// CachePublishModelImport sends a token under the same key but neither ids nor mode, so a changed
// selection needs a new preview.
const Shape kModelImportPreview = record({
    {"safe_to_publish", boolean()},
    {"plan_token", text()},
    {"source_object_id", integer()},
    {"source_model_id", integer()},
    {"target_model_id", integer()},
    {"mode", text()},
    {"source_name", text()},
    {"sha256", text()},
    {"identical", boolean()},
    {"mesh", kReferenceMesh},
    {"existing_mesh", kReferenceMesh.orNull()},
});

// "published" is a value of its own: a reply that reads correctly does not yet mean that the model
// was published.
const Shape kModelImportResult = record({{"published", boolean()},
                                         {"target_model_id", integer()},
                                         {"source_model_id", integer()},
                                         {"sha256", text()},
                                         {"files_changed", integer()}});

// Both ends belong to the range: 0 and 131069 pass, -1 and 131070 do not.
bool inReferenceRange(std::int64_t id) { return id >= 0 && id <= kMaxReferenceId; }

// Both source ids in range and a known mode; the UI passes -1 as the target
// of a new model, so the target is looked at in "replace" mode only.
Check modelImportSelection() {
    return custom([](const CallArgs& a) -> std::optional<std::string> {
        const std::string& mode = a.text("mode");
        // An unknown mode has to be stopped here, because replacementTarget looks at "replace"
        // alone and would let "copy" pass. The comparison is exact, so "Replace" is refused as
        // well.
        if (!inReferenceRange(a.integer("sourceObjectId")) || !inReferenceRange(a.integer("sourceModelId")) ||
            (mode != "new" && mode != "replace"))
            return "invalid model import selection";
        return std::nullopt;
    });
}

// Kept apart from modelImportSelection so that a bad target gets its own text. With mode "new" a
// target of -1 passes; with "replace" the same -1 gives "invalid replacement model id".
Check replacementTarget() {
    return custom([](const CallArgs& a) -> std::optional<std::string> {
        if (a.text("mode") == "replace" && !inReferenceRange(a.integer("targetModelId")))
            return "invalid replacement model id";
        return std::nullopt;
    });
}

// Used by the record lists and by CacheListModels. The reference list spells out its own keys
// because it sends "search" even when it is empty.
const std::vector<QueryKey> kSearchPaged = {{"search", whenNotEmpty}, {"page", pageRule}, {"per", perRule}};

// Lists, gets and saves of items, locs and seqs share one pattern.
void addRecordKind(std::vector<StaffRequest>& rows, const std::string& kind, const std::string& listName,
                   const std::string& getName, const std::string& saveName) {
    // For kind "items" the list goes to /launcher/admin/cache/items, while get and save add
    // "/{id}", which stands for the argument of that name.
    const std::string base = "/launcher/admin/cache/" + kind;
    rows.push_back({.name = listName,
                    .params = {textArg("search"), integerArg("page"), integerArg("per")},
                    .checks = {signedIn()},
                    .request = getJSONWithLimit(base, 10s, kOneMiB),
                    .query = kSearchPaged,
                    .reply = json(cacheItemListShape())});
    rows.push_back({.name = getName,
                    .params = {integerArg("id")},
                    .checks = {signedIn(), nonNegative("id", "invalid id {}")},
                    .request = getJSONWithLimit(base + "/{id}", 10s, kOneMiB),
                    .reply = json(itemDetail(/*lenientFields=*/true))});
    // The id travels in the path and the TOML text alone in the body. The text is checked here for
    // being empty, not for its syntax, which is left to the service.
    rows.push_back({.name = saveName,
                    .params = {integerArg("id"), textArg("toml")},
                    .checks = {signedIn(), nonNegative("id", "invalid id {}"), notEmpty("toml", "empty TOML")},
                    .request = putJSON(base + "/{id}"),
                    .body = {"toml"},
                    .reply = json(cacheSaveResultShape(/*lenientFields=*/true))});
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const Shape& cacheItemListShape() {
    static const Shape shape = pagedList(kListEntry);
    return shape;
}

// The two variants share one layout and differ in how strictly "fields" is read: addRecordKind
// asks for the lenient one, CacheSaveInterface for the strict one. Both are built on the first
// call, whichever is asked for.
const Shape& cacheSaveResultShape(bool lenientFields) {
    static const auto make = [](bool lenient) {
        return record({{"id", integer()},
                       {"size", integer()},
                       {"sha256", text()},
                       {"fields", lenient ? lenientObject() : object()}});
    };
    static const Shape lenient = make(true);
    static const Shape direct = make(false);
    return lenientFields ? lenient : direct;
}

// Returns 23 rows: three each for items, locs and seqs from addRecordKind, then 14 written out one
// by one. A row is data, not code that runs here: its parameters, its checks, the request and the
// form of the reply. Names in the braces of a path, in the query and in the body refer to entries
// of params, so renaming a parameter means changing those places too.
std::vector<StaffRequest> cacheEditorRequests() {
    std::vector<StaffRequest> rows;
    addRecordKind(rows, "items", "CacheListItems", "CacheGetItem", "CacheSaveItem");
    addRecordKind(rows, "locs", "CacheListLocs", "CacheGetLoc", "CacheSaveLoc");
    addRecordKind(rows, "seqs", "CacheListSeqs", "CacheGetSeq", "CacheSaveSeq");

    // Reference and import requests get 120 s and, where they fetch objects, meshes or a preview,
    // 16 MiB, against 10 s and 1 MiB for the editors' JSON lists and gets. The model file goes to
    // the page as Base64 because its bytes are not text. In the import preview, argWhen ties the
    // target id to "replace" mode, so the -1 of a new model is not sent as a real target.
    // Publishing adds a constant "confirm" that the caller does not supply.
    const std::vector<StaffRequest> more = {
        {.name = "CacheFetchAnimArchive",
         .params = {integerArg("archive")},
         .checks = {signedIn(), nonNegative("archive", "invalid archive {}")},
         .request = getRaw("/launcher/admin/cache/anim-frames/{archive}"),
         .reply = rawText()},
        {.name = "CacheSeqUsedBy",
         .params = {integerArg("id")},
         .checks = {signedIn(), nonNegative("id", "invalid seq {}")},
         .request = getRaw("/launcher/admin/cache/seq-usedby/{id}"),
         .reply = rawText()},

        {.name = "CacheListModels",
         .params = {textArg("search"), integerArg("page"), integerArg("per")},
         .checks = {signedIn()},
         .request = getJSONWithLimit("/launcher/admin/cache/models", 10s, kOneMiB),
         .query = kSearchPaged,
         .reply = json(pagedList(kListEntry))},
        {.name = "CacheGetModel",
         .params = {integerArg("id")},
         .checks = {signedIn()},
         .request = getJSONWithLimit("/launcher/admin/cache/models/{id}", 10s, kOneMiB),
         .reply = json(kModelDetail)},
        {.name = "CacheFetchModelRawBase64",
         .params = {integerArg("id")},
         .checks = {signedIn(), nonNegative("id", "invalid id {}")},
         .request = getRaw("/launcher/admin/cache/models/{id}.dat"),
         .reply = base64Text()},

        {.name = "CacheListInterfaces",
         .params = {textArg("search"), textArg("parent"), textArg("type"), boolArg("topLevel"), integerArg("page"),
                    integerArg("per")},
         .checks = {signedIn()},
         .request = getJSONWithLimit("/launcher/admin/cache/interfaces", 10s, kOneMiB),
         .query = {{"search", whenNotEmpty},
                   {"parent", whenNotEmpty},
                   {"type", whenNotEmpty},
                   {"top_level", oneWhenTrue, "topLevel"},
                   {"page", pageRule},
                   {"per", perRule}},
         .reply = json(pagedList(kInterfaceEntry))},
        {.name = "CacheGetInterface",
         .params = {integerArg("id")},
         .checks = {signedIn()},
         .request = getJSONWithLimit("/launcher/admin/cache/interfaces/{id}", 10s, kOneMiB),
         .reply = json(kInterfaceDetail)},
        {.name = "CacheSaveInterface",
         .params = {integerArg("id"), textArg("json")},
         .checks = {signedIn(), notEmpty("json", "empty json")},
         .request = putJSON("/launcher/admin/cache/interfaces/{id}"),
         .body = {"json"},
         .reply = json(cacheSaveResultShape(/*lenientFields=*/false))},

        {.name = "CacheListReferenceObjects",
         .params = {textArg("search"), integerArg("page"), integerArg("per")},
         .checks = {signedIn()},
         .request = getJSONWithLimit("/launcher/admin/cache/reference/objects", 120s, 16 * kOneMiB),
         .query = {{"search", always}, {"page", pageRule}, {"per", perRule}},
         .reply = json(kReferenceList)},
        {.name = "CacheGetReferenceObject",
         .params = {integerArg("id")},
         .checks = {signedIn(), between("id", 0, kMaxReferenceId, "invalid object id")},
         .request = getJSONWithLimit("/launcher/admin/cache/reference/objects/{id}", 120s, 16 * kOneMiB),
         .reply = json(itemDetail(/*lenientFields=*/false))},
        {.name = "CacheRefreshReferenceObjects",
         .params = {},
         .checks = {signedIn()},
         .request = postJSONWithLimit("/launcher/admin/cache/reference/refresh", 120s, kOneMiB),
         .reply = json(kReferenceList)},
        {.name = "CacheGetReferenceModel",
         .params = {integerArg("id")},
         .checks = {signedIn(), between("id", 0, kMaxReferenceId, "invalid model id")},
         .request = getJSONWithLimit("/launcher/admin/cache/reference/models/{id}", 120s, 16 * kOneMiB),
         .reply = json(kReferenceMesh)},

        {.name = "CachePreviewModelImport",
         .params = {integerArg("sourceObjectId"), integerArg("sourceModelId"), textArg("mode"),
                    integerArg("targetModelId")},
         .checks = {signedIn(), modelImportSelection(), replacementTarget()},
         .request = postJSONWithLimit("/launcher/admin/cache/model-imports/preview", 120s, 16 * kOneMiB),
         .body = {{"source_object_id", arg("sourceObjectId")},
                  {"source_model_id", arg("sourceModelId")},
                  {"mode", arg("mode")},
                  {"target_model_id", argWhen("targetModelId", "mode", "replace")}},
         .reply = json(kModelImportPreview)},
        {.name = "CachePublishModelImport",
         .params = {textArg("planToken")},
         .checks = {signedIn(), notEmpty("planToken", "preview the model import first")},
         .request = postJSONWithLimit("/launcher/admin/cache/model-imports/publish", 120s, kOneMiB),
         .body = {{"plan_token", arg("planToken")}, {"confirm", constant(true)}},
         .reply = json(kModelImportResult)},
    };
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

}  // namespace halvo::staff
