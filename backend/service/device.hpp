// Device observation: once per installation the launcher describes this
// machine to the service and keeps the device hash it gets back, which is
// then sent with every request ("X-Device-Hash").
//
// Thread safety: ObserveDevice may run on any thread; two overlapping calls
// may both ask the service, and the later stored hash wins.
#pragma once

#include <functional>
#include <string>

#include "base/error.hpp"
#include "service/device_facts.hpp"
#include "service/service_client.hpp"

namespace halvo {

class ConfigStore;

class Device {
public:
    using FactsSource = std::function<SystemFingerprint()>;

    // `client` and `config` must outlive this object. `facts` defaults to
    // this machine's.
    Device(ServiceClient& client, ConfigStore& config, ServiceEndpoints endpoints,
           FactsSource facts = collectSystemFingerprint);

    // Bound method: the stored hash when there is one (nothing is sent);
    // otherwise the service's hash, stored when it is not empty. A failed
    // request is returned.
    Result<std::string> ObserveDevice();

private:
    ServiceClient& client_;
    ConfigStore& config_;
    ServiceEndpoints endpoints_;
    FactsSource facts_;
};

}  // namespace halvo
