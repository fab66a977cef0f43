// The bound methods of the sprite group editor and the full cache repack
// that have logic of their own (the rows are in sprite_requests.cpp).
#pragma once

#include <string>

#include "bridge/method_table.hpp"
#include "staff/cache_download.hpp"
#include "staff/sprite_import.hpp"
#include "staff/sprite_requests.hpp"

namespace halvo {

class StaffTools;

// `staff` must outlive the table. Its env() and host() are read at each call.
template <class Tools = StaffTools>
void registerSpriteMethods(MethodTable& table, Tools& staff) {
    using namespace staff;
    table.bindFn<Result<Json>(std::string, std::string, std::string)>(
        "CacheSpriteEditorAction", [&staff](std::string key, std::string action, std::string body) {
            return spriteEditorAction(staff.env(), key, action, std::move(body));
        });
    table.bindFn<Result<std::string>(std::string, std::string)>(
        "CacheSaveSpriteExport", [&staff](std::string fileName, std::string data) {
            return saveSpriteExport(staff.env(), staff.host(), fileName, data);
        });
    // An export's limit is the one on its data, checked by saveSpriteExport;
    // the bridge lets its calls carry that much data and the call around it,
    // so the export's own message is what a too-large export meets.
    table.allowBody("CacheSaveSpriteExport", kMaxExportDataChars + kBridgeEnvelopeRoom);
    table.bindFn<Result<Json>(std::string, std::string, std::string)>(
        "HalvoCacheRepackAction", [&staff](std::string operation, std::string id, std::string body) {
            return repackAction(staff.env(), operation, id, std::move(body));
        });
    table.bindFn<Result<Json>()>("HalvoImportRawSpriteFolder",
                                 [&staff]() { return importRawSpriteFolder(staff.env(), staff.host()); });
    table.bindFn<Result<std::string>(std::string)>(
        "HalvoSaveCacheRepack", [&staff](std::string id) { return saveCacheRepack(staff.env(), staff.host(), id); });
}

}  // namespace halvo
