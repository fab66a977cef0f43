/*
 * Builds the environment the release checks run on and hands it to the launcher's updater.
 */
#include "release/release_subsystem.hpp"

#include "base/version.hpp"
#include "release/runtime.hpp"

namespace halvo {

// Members initialize in declaration order, so env_ must stay declared before updates_, whose
// constructor receives it.
ReleaseSubsystem::ReleaseSubsystem(HttpTransport& http, ServiceClient& client, ServiceEndpoints endpoints,
                                   HostSlot& context, std::filesystem::path installRoot,
                                   SelfUpdateHooks selfUpdate)
    : env_{http, client, std::move(endpoints), TrustAnchor::fromBuildSettings(), std::string(launcherVersion()),
           bundledPayloadRoot()},
      updates_(env_, context, std::move(installRoot), std::move(selfUpdate)) {}

}  // namespace halvo
