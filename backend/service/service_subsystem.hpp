// The service subsystem as main wires it: the process's one pooled
// transport, the identity transport over it, the request helpers, sign-in,
// account and device observation. Everything here lives for the process.
#pragma once

#include <memory>

#include "base/error.hpp"
#include "service/account.hpp"
#include "service/device.hpp"
#include "service/http_transport.hpp"
#include "service/service_client.hpp"
#include "service/sign_in.hpp"

namespace halvo {

class ConfigStore;

class ServiceSubsystem {
public:
    // The libcurl transport trusting `endpoints.caFile` besides the system
    // store. Fails only when libcurl cannot be set up.
    [[nodiscard]] static Result<std::unique_ptr<ServiceSubsystem>> create(
        ConfigStore& config, BrowserOpener openBrowser, UnauthorizedNotice onUnauthorized,
        ServiceEndpoints endpoints = ServiceEndpoints::fromBuildSettings());

    // Over any base transport (tests pass a fake). `config` must outlive it.
    ServiceSubsystem(ConfigStore& config, std::unique_ptr<HttpTransport> base, BrowserOpener openBrowser,
                     UnauthorizedNotice onUnauthorized, ServiceEndpoints endpoints);
    ServiceSubsystem(const ServiceSubsystem&) = delete;
    ServiceSubsystem& operator=(const ServiceSubsystem&) = delete;

    // The identity transport: every request of the launcher leaves through
    // it (downloads, release files and images included).
    [[nodiscard]] HttpTransport& transport() { return identity_; }
    // The same pool without the launcher's identity, for requests to other
    // parties (Spotify's accounts service and Web API).
    [[nodiscard]] HttpTransport& plainTransport() { return *base_; }
    [[nodiscard]] ServiceClient& client() { return client_; }
    [[nodiscard]] SignIn& signIn() { return signIn_; }
    [[nodiscard]] Account& account() { return account_; }
    [[nodiscard]] Device& device() { return device_; }
    [[nodiscard]] const ServiceEndpoints& endpoints() const { return endpoints_; }

private:
    ServiceEndpoints endpoints_;
    std::unique_ptr<HttpTransport> base_;
    IdentityTransport identity_;
    ServiceClient client_;
    SignIn signIn_;
    Account account_;
    Device device_;
};

}  // namespace halvo
