// The bound methods of the staff tools, by their exact names: every request
// row under its own name (answering with JSON text, so that a large list
// never becomes a tree), then the operations with logic of their own.
// A header, so the shell (which owns the method table) instantiates them.
#pragma once

#include "bridge/method_table.hpp"
#include "staff/sprite_methods.hpp"
#include "staff/staff_tools.hpp"

namespace halvo {

inline void registerStaffMethods(MethodTable& table, StaffTools& staff) {
    for (const staff::StaffRequest& row : staff.requests())
        table.addText(row.name, [&staff, &row](const Json& args) { return staff.runText(row, args); });

    table.bind("CacheItemIconURL", staff, &StaffTools::CacheItemIconURL);
    table.bind("CacheGetActiveSource", staff, &StaffTools::CacheGetActiveSource);
    table.bind("CacheGetStats", staff, &StaffTools::CacheGetStats);
    table.bind("GetPlayerAvatar", staff, &StaffTools::GetPlayerAvatar);
    table.bind("CacheExportTexture", staff, &StaffTools::CacheExportTexture);
    registerSpriteMethods(table, staff);
    table.bind("KickPlayer", staff.console(), &ServerConsole::KickPlayer);
    table.bind("BanPlayer", staff.console(), &ServerConsole::BanPlayer);
    table.bind("SetMaintenance", staff.console(), &ServerConsole::SetMaintenance);
    table.bind("BroadcastMOTD", staff.console(), &ServerConsole::BroadcastMOTD);
    table.bind("LaunchMapEditor", staff.mapEditors(), &MapEditors::LaunchMapEditor);
}

}  // namespace halvo
