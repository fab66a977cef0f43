// Texture slots: browsing, a slot's draft and live state, saving and
// discarding a draft pinned to its revision, the publication plan and its
// publication, and the media sprites of the interface preview. Every slot
// operation goes to the slot's texture endpoint, which needs the sign-in
// and a slot of 0 to 65535. The export to a file is in texture_export.cpp.
#include <chrono>

#include "staff/staff_rows.hpp"
#include "staff/texture_export.hpp"

namespace halvo::staff {

using namespace std::chrono_literals;

namespace {

const Shape kSettings = mapOf(integer());  // setting key to 64-bit integer

const Shape kTextureList = record({{"total", integer()},
                                   {"page", integer()},
                                   {"per", integer()},
                                   {"items", listOf(record({{"id", integer()},
                                                            {"name", text()},
                                                            {"has_image", boolean()},
                                                            {"has_definition", boolean()},
                                                            {"draft_status", text()}}))}});

const Shape kTextureField = record({{"key", text()},
                                    {"label", text()},
                                    {"kind", text()},
                                    {"min", integer()},
                                    {"max", integer()},
                                    {"help", text()}});

const Shape kTextureImage = record({{"width", integer()},
                                    {"height", integer()},
                                    {"source_type", integer()},
                                    {"format", text()},
                                    {"bytes", integer()},
                                    {"sha256", text()},
                                    {"has_alpha", boolean()}});

const Shape kTextureDetail = record({{"id", integer()},
                                     {"fields", kSettings},
                                     {"live_fields", kSettings},
                                     {"schema", listOf(kTextureField)},
                                     {"image", kTextureImage.orNull()},
                                     {"revision", text()},
                                     {"live_revision", text()},
                                     {"draft_status", text()},
                                     {"image_changed", boolean()},
                                     {"cache_path", text()},
                                     {"has_definition", boolean()}});

const Shape kTextureOperation =
    record({{"path", text()}, {"before", text()}, {"after", text()}, {"bytes", integer()}});

const Shape kTexturePlan = record({
    {"id", integer()},
    {"revision", text()},
    {"plan_token", text()},
    {"plan_sha256", text()},
    {"operations", listOf(kTextureOperation)},
    {"field_changes", listOf(record({{"field", text()}, {"before", integer()}, {"after", integer()}}))},
    {"image_changed", boolean()},
});

const Shape kTexturePublishResult = record({{"published", boolean()},
                                            {"backup", text()},
                                            {"plan_sha256", text()},
                                            {"files", listOf(kTextureOperation)},
                                            {"detail", kTextureDetail}});

// The texture endpoint's checks: sign-in, then the slot.
std::vector<Check> textureEndpoint() {
    return {signedIn(), between("slot", 0, kMaxTextureSlot, "invalid texture slot")};
}

}  // namespace

std::vector<StaffRequest> textureRequests() {
    const std::string textures = "/launcher/admin/cache/textures";
    const std::string endpoint = textures + "/{slot}";
    return {
        // Browsing pages by its own rule (60 per page, at most 120).
        {.name = "CacheBrowseTextures",
         .params = {textArg("search"), textArg("filter"), integerArg("page"), integerArg("per")},
         .checks = {signedIn()},
         .request = getJSONWithLimit(textures, 10s, kOneMiB),
         .query = {{"search", always}, {"filter", always}, {"page", pageRule}, {"per", clamped(1, 120, 60)}},
         .reply = json(kTextureList)},
        // The plain list sends page and count as the caller gave them.
        {.name = "CacheListTextures",
         .params = {textArg("search"), integerArg("page"), integerArg("per")},
         .checks = {signedIn()},
         .request = getJSONWithLimit(textures, 10s, kOneMiB),
         .query = {{"search", always}, {"page", unchanged}, {"per", unchanged}},
         .reply = json(cacheItemListShape())},
        {.name = "CacheGetTexture",
         .params = {integerArg("slot")},
         .checks = textureEndpoint(),
         .request = getJSONWithLimit(endpoint, 10s, kOneMiB),
         .reply = json(kTextureDetail)},
        {.name = "CacheFetchTexturePng",
         .params = {integerArg("slot"), boolArg("live")},
         .checks = textureEndpoint(),
         .request = getRaw(endpoint + "/image.png"),
         .query = {{"live", trueOrFalse}},
         .reply = pngDataURL()},
        // The settings go out as the page sent them, a null included, rather
        // than turned into an empty object that would read as "no settings".
        {.name = "CacheSaveTexture",
         .params = {integerArg("slot"), textArg("revision"), shapedArg("fields", kSettings.orNull()), textArg("png")},
         .checks = textureEndpoint(),
         .request = putJSON(endpoint),
         .body = {"revision", "fields", "png"},
         .reply = json(kTextureDetail)},
        {.name = "CacheDiscardTexture",
         .params = {integerArg("slot"), textArg("revision")},
         .checks = textureEndpoint(),
         .request = deleteJSON(endpoint + "/draft"),
         .body = {"revision"},
         .reply = json(kTextureDetail)},
        {.name = "CachePreviewTexture",
         .params = {integerArg("slot"), textArg("revision")},
         .checks = textureEndpoint(),
         .request = postJSONWithLimit(endpoint + "/preview", 15s, kOneMiB),
         .body = {"revision"},
         .reply = json(kTexturePlan)},
        {.name = "CachePublishTexture",
         .params = {integerArg("slot"), textArg("planToken")},
         .checks = textureEndpoint(),
         .request = postJSONWithLimit(endpoint + "/publish", 15s, kOneMiB),
         .body = {{"confirm", constant(true)}, {"plan_token", arg("planToken")}},
         .reply = json(kTexturePublishResult)},
        {.name = "CacheFetchMediaSpritePng",
         .params = {textArg("name")},
         .checks = {signedIn(), notEmpty("name", "empty sprite name")},
         .request = getRaw("/launcher/admin/cache/media-sprites/{name}"),
         .reply = pngDataURL()},
    };
}

}  // namespace halvo::staff
