/*
 * Assembles the service side of the launcher around one libcurl transport. The factory builds that
 * transport first and passes its error on, so a subsystem exists only with a working one. The
 * members refer to one another, which is why the whole is handed out by pointer.
 */
#include "service/service_subsystem.hpp"

#include "service/curl_transport.hpp"
#include "state/config.hpp"

namespace halvo {

Result<std::unique_ptr<ServiceSubsystem>> ServiceSubsystem::create(ConfigStore& config, BrowserOpener openBrowser,
                                                                   UnauthorizedNotice onUnauthorized,
                                                                   ServiceEndpoints endpoints) {
    auto transport = CurlTransport::create({.extraCAFile = endpoints.caFile});
    if (!transport) return std::unexpected(transport.error());
    return std::make_unique<ServiceSubsystem>(config, std::move(*transport), std::move(openBrowser),
                                              std::move(onUnauthorized), std::move(endpoints));
}

// The initialisers run in the header's declaration order, which puts each object after those
// passed to it: base_ before identity_, client_ before signIn_, signIn_ before account_.
ServiceSubsystem::ServiceSubsystem(ConfigStore& config, std::unique_ptr<HttpTransport> base, BrowserOpener openBrowser,
                                   UnauthorizedNotice onUnauthorized, ServiceEndpoints endpoints)
    : endpoints_(std::move(endpoints)),
      base_(std::move(base)),
      // The player's download speed limit, read as each download starts.
      identity_(*base_, [&config] { return config.read(downloadLimitBytesPerSecond); }),
      client_(identity_, config, std::move(onUnauthorized)),
      signIn_(client_, config, endpoints_, std::move(openBrowser)),
      account_(client_, config, signIn_, endpoints_),
      device_(client_, config, endpoints_) {}

}  // namespace halvo
