// The staff tools' request tables, one per area, and the record shapes more
// than one area uses. Each table is written in its area's file; the
// subsystem (staff_tools.hpp) binds every row under its name.
#pragma once

#include <vector>

#include "staff/record_shape.hpp"
#include "staff/request_table.hpp"

namespace halvo::staff {

// Items, objects, sequences, models, interfaces, the reference world and
// model imports (cache_requests.cpp).
[[nodiscard]] std::vector<StaffRequest> cacheEditorRequests();
// NPC definitions with revision pinning (npc_requests.cpp).
[[nodiscard]] std::vector<StaffRequest> npcRequests();
// Texture slots, drafts and publication, media sprites (texture_requests.cpp).
[[nodiscard]] std::vector<StaffRequest> textureRequests();
// Server-side definition staging (definition_requests.cpp).
[[nodiscard]] std::vector<StaffRequest> definitionRequests();
// Cache deploys and the version history (deploy_requests.cpp).
[[nodiscard]] std::vector<StaffRequest> deployRequests();
// Sprite groups: list, detail, frames and live targets (sprite_requests.cpp).
[[nodiscard]] std::vector<StaffRequest> spriteRequests();
// NPC shops (store_requests.cpp).
[[nodiscard]] std::vector<StaffRequest> storeRequests();
// NPC drop tables; NPC placements and their terrain tiles (drop_requests.cpp).
[[nodiscard]] std::vector<StaffRequest> dropRequests();
[[nodiscard]] std::vector<StaffRequest> placementRequests();
// The server console's reading operations (admin_requests.cpp).
[[nodiscard]] std::vector<StaffRequest> adminRequests();

// Records shared by several areas.

// `CacheItemList`: {total, page, per, items: [{id, name}]}.
[[nodiscard]] const Shape& cacheItemListShape();
// `CacheSaveResult`: {id, size, sha256, fields}; `fields` read leniently
// or directly.
[[nodiscard]] const Shape& cacheSaveResultShape(bool lenientFields);

// `NpcDefinition`, every key present, absent values as null.
[[nodiscard]] const Shape& npcDefinitionShape();

}  // namespace halvo::staff
