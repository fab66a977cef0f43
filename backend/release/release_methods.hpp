// The bound methods of the release subsystem, by their exact names. A
// header, so the shell (which owns the method table) instantiates them.
#pragma once

#include "bridge/method_table.hpp"
#include "release/release_subsystem.hpp"

namespace halvo {

inline void registerReleaseMethods(MethodTable& table, ReleaseSubsystem& release) {
    LauncherUpdates& updates = release.updates();
    table.bindFn<Result<Json>()>("CheckForUpdate", [&updates]() -> Result<Json> {
        auto status = updates.CheckForUpdate();
        if (!status) return std::unexpected(status.error());
        return toJson(*status);
    });
    table.bindFn<Result<void>()>("PerformSelfUpdate", [&updates] { return updates.PerformSelfUpdate(); });
    table.bindFn<Json()>("GetLauncherStatus", [&updates] { return toJson(updates.GetLauncherStatus()); });
}

}  // namespace halvo
