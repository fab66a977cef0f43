/*
 * Gets this machine's device hash by reading the stored one together with the install UUID, or,
 * when none is stored, by gathering the machine facts, posting them to the service and storing the
 * hash from the reply for later calls.
 */
#include "service/device.hpp"

#include "base/version.hpp"
#include "state/config.hpp"

namespace halvo {
namespace {

struct ObserveReply {
    std::string DeviceHash;
};
void decodeMembers(JsonDecoder& d, ObserveReply& r) { d("device_hash", r.DeviceHash); }

}  // namespace

Device::Device(ServiceClient& client, ConfigStore& config, ServiceEndpoints endpoints, FactsSource facts)
    : client_(client), config_(config), endpoints_(std::move(endpoints)), facts_(std::move(facts)) {}

Result<std::string> Device::ObserveDevice() {
    // The pair holds copies of both strings, so they stay usable after the read callback has
    // returned.
    auto [stored, installUUID] =
        config_.read([](const LauncherConfig& c) { return std::pair{c.DeviceHash, c.InstallUUID}; });
    if (!stored.empty()) return stored;

    SystemFingerprint facts = facts_();
    OrderedJson body{{"install_uuid", installUUID},
                     {"os", facts.OS},
                     {"timezone", facts.TimeZone},
                     {"cpu_model", facts.CPU},
                     {"cpu_cores", facts.CPUCores},
                     {"ram_bytes", facts.RAMBytes},
                     {"launcher_version", launcherVersion()}};
    // Sent without a token; the install UUID still goes along as a header.
    auto reply = client_.postJSONWithLimit<ObserveReply>(endpoints_.service("/api/launcher/observe"), body, {},
                                                         kServiceWriteTimeout, kOneMiB);
    if (!reply) return std::unexpected(reply.error());
    // An empty hash is returned as a success but not stored, so the next call asks the service
    // again. The store copies the hash, and must come before the move out of the reply below.
    if (!reply->DeviceHash.empty()) config_.update([&](LauncherConfig& c) { c.DeviceHash = reply->DeviceHash; });
    return std::move(reply->DeviceHash);
}

}  // namespace halvo
