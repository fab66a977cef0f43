// The release subsystem as main wires it: what release checks depend on
// (transport, service host, trust anchor, payload folder) and the launcher's
// own update. Lives for the process.
#pragma once

#include <filesystem>

#include "host/host.hpp"
#include "release/manifest.hpp"
#include "release/self_update.hpp"

namespace halvo {

class ReleaseSubsystem {
public:
    // `http` (the identity transport), `client` and `context` must outlive
    // it. The trust anchor is the build's.
    ReleaseSubsystem(HttpTransport& http, ServiceClient& client, ServiceEndpoints endpoints, HostSlot& context,
                     std::filesystem::path installRoot, SelfUpdateHooks selfUpdate = {});
    ReleaseSubsystem(const ReleaseSubsystem&) = delete;
    ReleaseSubsystem& operator=(const ReleaseSubsystem&) = delete;

    [[nodiscard]] const ReleaseEnvironment& environment() const { return env_; }
    [[nodiscard]] LauncherUpdates& updates() { return updates_; }

    // Ends a launcher download in progress (the application is closing).
    void shutdown() { updates_.requestStop(); }

private:
    ReleaseEnvironment env_;
    LauncherUpdates updates_;
};

}  // namespace halvo
