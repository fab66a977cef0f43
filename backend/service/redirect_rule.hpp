// What a followed redirect sends next: the one rule for every redirect the
// transport follows, kept apart from libcurl so that it is read and tested as
// a table.
//
//  - 301, 302 and 303 turn anything but GET and HEAD into a GET without a
//    body; 307 and 308 repeat the method and the body.
//  - Only http: and https: targets are followed; a credentialed exchange
//    (one whose first request carried any of kCredentialHeaders) and a
//    request that asks for RedirectTargets::HttpsOnly or PublicHttpsOnly
//    follow https: targets only.
//  - The credential headers go only to the very origin they were sent to:
//    the same scheme, host and effective port (":443" written out or not is
//    the same port; "https://h" and "http://h" are different origins).
//  - Cookies (and "Www-Authenticate") stay on the original host and its
//    subdomains, and never leave TLS once they were sent over it.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "service/http_transport.hpp"

namespace halvo {

// The next hop for a `status` redirect of `current` to `target` (an absolute
// URL), or the failure "refusing redirect to %q" (the target) when it may
// not be followed. `credentialed`: the exchange began with credentials.
// Pure function; any thread.
[[nodiscard]] Result<HttpRequest> redirectedRequest(const HttpRequest& current, int status, std::string_view target,
                                                    bool credentialed);

}  // namespace halvo
