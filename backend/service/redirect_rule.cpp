/*
 * Builds the request for the next redirect hop from the current one, or refuses the target. The
 * scheme is checked first, then the method and body are adapted, and last the sensitive headers
 * are dropped according to how far the target lies from the current URL.
 */
#include "service/redirect_rule.hpp"

#include <charconv>
#include <string>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "base/url.hpp"

namespace halvo {
namespace {

// The port a URL reaches: the written one, else its scheme's default.
int effectivePort(const Url& url) {
    if (url.port.empty()) return url.scheme == "https" ? 443 : 80;
    int port = -1;
    auto [end, error] = std::from_chars(url.port.data(), url.port.data() + url.port.size(), port);
    // The whole text must be a number: "80a" stops before the end and gives -1.
    return error == std::errc{} && end == url.port.data() + url.port.size() ? port : -1;
}

bool sameOrigin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && toLower(a.host) == toLower(b.host) && effectivePort(a) == effectivePort(b);
}

// True when `host` is `base` or one of its subdomains.
bool sameOrSubdomain(std::string_view host, std::string_view base) {
    std::string h = toLower(host), b = toLower(base);
    if (h == b) return true;
    // The dot keeps "notexample.com" from passing as a subdomain of "example.com"; the size test
    // keeps the index from wrapping below zero.
    return h.size() > b.size() && h.ends_with(b) && h[h.size() - b.size() - 1] == '.';
}

}  // namespace

Result<HttpRequest> redirectedRequest(const HttpRequest& current, int status, std::string_view target,
                                      bool credentialed) {
    auto refuse = [&] { return fail(fmt::format("refusing redirect to {}", quoted(target))); };
    auto to = parseUrl(target);
    if (!to || (to->scheme != "http" && to->scheme != "https")) return refuse();
    // An earlier hop to another origin may already have removed the credential headers, so the
    // current headers alone cannot tell that the exchange began with them.
    const bool httpsOnly = credentialed || carriesCredentials(current.headers) ||
                           current.redirectTargets != RedirectTargets::Any;
    if (httpsOnly && to->scheme != "https") return refuse();

    HttpRequest next = current;
    if ((status == 301 || status == 302 || status == 303) && next.method != "GET" && next.method != "HEAD") {
        next.method = "GET";
        next.body.clear();
        next.headers.remove("Content-Type");
        next.headers.remove("Content-Length");
    }
    auto from = parseUrl(current.url);
    // An unparsable current URL counts as leaving TLS, which drops the cookies and also stops the
    // next condition before it reads from->host.
    const bool leavesTls = !from || (from->scheme == "https" && to->scheme != "https");
    if (leavesTls || !sameOrSubdomain(to->host, from->host))
        for (const char* name : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) next.headers.remove(name);
    if (!from || !sameOrigin(*from, *to))
        for (std::string_view name : kCredentialHeaders) next.headers.remove(name);
    next.url = std::string(target);
    return next;
}

}  // namespace halvo
