/*
 * Hands a checked web address, unchanged, to the host.
 */
#include "shell/browser.hpp"

#include "base/url.hpp"

namespace halvo {

Result<void> openBrowser(HostSlot& context, const std::string& url) {
    auto parsed = parseUrl(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty() ||
        !parsed->opaque.empty())
        return fail("refusing non-web URL");
    // The slot is read once, so test and call use the same pointer.
    Host* ctx = context.get();
    if (!ctx) return fail("no context");
    return ctx->openURL(url);
}

}  // namespace halvo
