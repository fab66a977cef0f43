// The staff tools bind exactly the methods the page knows by these names,
// and every row only names parameters it has.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "staff_fixture.hpp"

namespace halvo::test {
namespace {

// Compares what the staff tools register with a fixed list of names, then checks that each request
// row is consistent in itself. The list is the page's side of the agreement, so adding, renaming
// or removing a method means changing it in the same step. The first test reads the bound names
// from table; the second walks the rows of staff.requests() without sending anything. Both objects
// come from StaffFixture.
const std::set<std::string> kExpected = {
    // game-data editors
    "CacheItemIconURL", "CacheListItems", "CacheGetItem", "CacheSaveItem", "CacheListLocs", "CacheGetLoc",
    "CacheSaveLoc", "CacheListSeqs", "CacheGetSeq", "CacheSaveSeq", "CacheFetchAnimArchive", "CacheSeqUsedBy",
    "CacheListModels", "CacheGetModel", "CacheFetchModelRawBase64", "CacheListInterfaces", "CacheGetInterface",
    "CacheSaveInterface", "CacheListReferenceObjects", "CacheGetReferenceObject", "CacheRefreshReferenceObjects",
    "CacheGetReferenceModel", "CachePreviewModelImport", "CachePublishModelImport", "CacheGetActiveSource",
    "CacheGetStats", "GetPlayerAvatar",
    // NPC definitions
    "CacheListNpcs", "CacheGetNpc", "CacheGetNpcSchema", "CacheGetNpcStaging", "CacheValidateNpc",
    "CacheValidateNpcToml", "CacheSaveNpcDefinition", "CacheSaveNpcToml", "CacheResetNpc", "CacheSaveNpc",
    // textures
    "CacheListTextures", "CacheFetchMediaSpritePng", "CacheBrowseTextures", "CacheGetTexture",
    "CacheFetchTexturePng", "CacheSaveTexture", "CacheDiscardTexture", "CachePreviewTexture",
    "CachePublishTexture", "CacheExportTexture",
    // definition staging
    "HalvoDefinitionList", "HalvoDefinitionGet", "HalvoDefinitionSave", "HalvoDefinitionDiscard",
    "HalvoDefinitionStaging", "HalvoDefinitionPreview", "HalvoDefinitionPublish",
    // deploys and history
    "CacheDeployPreview", "CacheDeployPublish", "CacheDeployPublishPlan", "CacheGetVcsLog", "CacheRevertFile",
    // sprite groups and the full cache repack
    "CacheListSpriteGroups", "CacheGetSpriteGroup", "CacheFetchSpriteGroupFramePng", "CacheSpriteEditorAction",
    "CacheSpriteLiveTargets", "CacheSaveSpriteExport", "HalvoCacheRepackAction", "HalvoImportRawSpriteFolder",
    "HalvoSaveCacheRepack",
    // stores
    "StoresList", "StoresGet", "StoresSave", "StoresEnums", "StoresItemDefinition",
    // drops and placements
    "NpcDropList", "NpcDropGet", "NpcDropHistory", "NpcDropPreview", "NpcDropRollbackPreview", "NpcDropPublish",
    "NpcPlacementUnderlay", "NpcPlacementUnderlayTile", "NpcPlacementList", "NpcPlacementMap", "NpcPlacementGet",
    "NpcPlacementValidate", "NpcPlacementStage", "NpcPlacementStaging", "NpcPlacementDiscard", "NpcPlacementPreview",
    "NpcPlacementPublish",
    // the server console
    "GetServerState", "GetLivePlayers", "GetAdminStats", "GetServerLogDelta", "KickPlayer", "BanPlayer",
    "SetMaintenance", "BroadcastMOTD",
    // map editors
    "LaunchMapEditor",
};

// Adds nothing to the fixture; it gives these tests their own suite name.
class StaffMethodNamesTest : public StaffFixture {};

TEST_F(StaffMethodNamesTest, RegisteredNamesAreExactlyThePagesNames) {
    std::vector<std::string> names = table.names();
    std::set<std::string> registered(names.begin(), names.end());
    // Turning the list into a set drops repeats, so the sizes differ as soon as one name is bound
    // twice.
    EXPECT_EQ(registered.size(), names.size()) << "a name bound twice";
    std::vector<std::string> missing, extra;
    // set_difference needs sorted input, which std::set provides. It runs in both directions
    // because each finds only one side: a renamed method appears under its old name in missing and
    // under its new name in extra.
    std::set_difference(kExpected.begin(), kExpected.end(), registered.begin(), registered.end(),
                        std::back_inserter(missing));
    std::set_difference(registered.begin(), registered.end(), kExpected.begin(), kExpected.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "not bound: " << testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << "not expected: " << testing::PrintToString(extra);
}

// A placeholder, query key or body key naming a parameter the row does not
// have would quietly send an empty value.
TEST_F(StaffMethodNamesTest, RowsNameOnlyTheirOwnParameters) {
    for (const staff::StaffRequest& row : staff.requests()) {
        SCOPED_TRACE(row.name);
        std::set<std::string> params;
        // insert() does two jobs here: it collects the names for the checks below, and its second
        // value is false when the row already has a parameter of that name.
        for (const auto& p : row.params) EXPECT_TRUE(params.insert(p.name).second) << "parameter twice: " << p.name;
        const std::string& path = row.request.path;
        EXPECT_TRUE(path.starts_with("/")) << path;
        // Walks through the placeholders from left to right. In "/a/{id}/b" open is 3 and close is
        // 6, so substr(4, 2) gives "id". A brace without its partner ends the whole test, since no
        // name could be cut out.
        for (std::size_t open = path.find('{'); open != std::string::npos; open = path.find('{', open + 1)) {
            std::size_t close = path.find('}', open);
            ASSERT_NE(close, std::string::npos) << path;
            EXPECT_TRUE(params.contains(path.substr(open + 1, close - open - 1))) << path;
        }
        for (const auto& q : row.query) {
            EXPECT_TRUE(params.contains(q.param)) << "query " << q.key;
            // unless may be empty, meaning that the query key has no such condition; when set, it
            // names a second parameter that must exist too.
            EXPECT_TRUE(q.unless.empty() || params.contains(q.unless)) << "query " << q.key;
        }
        for (const auto& b : row.body) {
            // A constant takes nothing from the call, so it has no parameter to look up.
            if (b.value.kind != staff::BodyValue::Kind::Constant) {
                EXPECT_TRUE(params.contains(b.value.param)) << "body " << b.key;
            }
            // Only these two kinds depend on a second parameter, so whenParam is checked for them
            // alone. A new kind with a condition has to be added here, or a wrong name in it goes
            // unnoticed.
            if (b.value.kind == staff::BodyValue::Kind::ArgWhen || b.value.kind == staff::BodyValue::Kind::ArgWhenFalse) {
                EXPECT_TRUE(params.contains(b.value.whenParam)) << "body " << b.key;
            }
        }
        EXPECT_TRUE(row.request.timeout.count() > 0 && row.request.limit > 0);
        // Any helper other than these two counts as sending a body. A new helper for GET requests
        // must be added to this test, or rows that give it body keys would pass.
        const bool sendsBody = row.request.helper != staff::Helper::GetJSONWithLimit &&
                               row.request.helper != staff::Helper::GetRaw;
        EXPECT_TRUE(sendsBody || row.body.empty()) << "a GET with body keys";
    }
}

}  // namespace
}  // namespace halvo::test
