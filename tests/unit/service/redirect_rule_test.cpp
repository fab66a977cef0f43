/*
 * Tests the redirect decision and the address check as plain functions, without a network. A
 * redirect test builds a request and hands it to redirectedRequest with a status, a target and a
 * flag for credentials, then looks at the next request or at the refusal. The flag is passed apart
 * from the headers because an exchange may have lost its credentials on an earlier hop and must
 * still be held to the stricter rule. The last test runs isPublicAddress over address literals,
 * many of them at the edges of special ranges.
 */
#include "service/redirect_rule.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "service/net_address.hpp"

namespace halvo {
namespace {

// One redirect hop: where from, where to, with or without credentials, and
// what the next request carries (or that the hop is refused).
TEST(RedirectRuleTest, CredentialsNeverLeaveTheirOriginNorTls) {
    // Only Refused and Kept steer the checks below. The two dropped values expect the same for the
    // credential headers and differ in the cookie, which cookieKept states.
    enum class Want { Refused, Kept, CredentialsDropped, AllDropped };
    struct Case {
        const char* from;
        const char* to;
        bool credentials;
        Want want;
        bool cookieKept;  // for followed hops
    };
    const Case cases[] = {
        // A credentialed request: the same origin keeps everything ...
        {"https://h.test/a", "https://h.test/b", true, Want::Kept, true},
        {"https://h.test/a", "https://h.test:443/b", true, Want::Kept, true},
        {"https://h.test:8443/a", "https://h.test:8443/b", true, Want::Kept, true},
        {"https://H.TEST/a", "https://h.test/b", true, Want::Kept, true},
        // ... plain http is refused, whatever the host and port strings say ...
        {"https://h.test/a", "http://h.test/b", true, Want::Refused, false},
        {"https://h.test:8443/a", "http://h.test:8443/b", true, Want::Refused, false},
        {"https://h.test/a", "http://h.test:443/b", true, Want::Refused, false},
        {"http://h.test/a", "http://h.test/b", true, Want::Refused, false},
        {"https://h.test/a", "ftp://h.test/b", true, Want::Refused, false},
        // ... and another origin loses the credentials (cookies follow their
        // own host rule).
        {"https://h.test/a", "https://h.test:8443/b", true, Want::CredentialsDropped, true},
        {"https://h.test:443/a", "https://h.test:444/b", true, Want::CredentialsDropped, true},
        {"https://h.test/a", "https://sub.h.test/b", true, Want::CredentialsDropped, true},
        {"https://h.test/a", "https://other.test/b", true, Want::AllDropped, false},
        {"http://h.test/a", "https://h.test/b", true, Want::CredentialsDropped, true},
        {"http://h.test:80/a", "https://h.test:80/b", true, Want::CredentialsDropped, true},
        // Without credentials plain http is still followed; cookies sent
        // over TLS stay there.
        {"https://h.test/a", "http://h.test/b", false, Want::AllDropped, false},
        {"http://h.test/a", "http://h.test:80/b", false, Want::Kept, true},
        {"https://h.test/a", "http://other.test/b", false, Want::AllDropped, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to + (c.credentials ? " with credentials" : ""));
        HttpRequest request;
        request.url = c.from;
        request.redirects = RedirectPolicy::Follow;
        request.headers.add("Accept", "application/json");
        request.headers.add("Cookie", "site=1");
        if (c.credentials) {
            // Written in lower case on purpose of the check: the credentials must be found by name
            // in any case.
            request.headers.add("authorization", "Bearer secret-token");
            request.headers.add("X-Install-UUID", "install-uuid");
            request.headers.add("X-Device-Hash", "device-hash");
        }
        auto next = redirectedRequest(request, 302, c.to, c.credentials);
        if (c.want == Want::Refused) {
            ASSERT_FALSE(next);
            EXPECT_EQ(next.error().message, fmt::format("refusing redirect to \"{}\"", c.to));
            continue;
        }
        ASSERT_TRUE(next) << next.error().message;
        // The target is used as it was given, so an explicit ":443" stays in the URL.
        EXPECT_EQ(next->url, c.to);
        EXPECT_EQ(next->headers.get("Accept"), "application/json");
        EXPECT_EQ(next->headers.has("Cookie"), c.cookieKept);
        // In the kept cases every name in kCredentialHeaders must be present, so a name added to
        // that list also has to be added to the request built above.
        for (std::string_view name : kCredentialHeaders)
            EXPECT_EQ(next->headers.has(name), c.credentials && c.want == Want::Kept) << name;
    }
}

TEST(RedirectRuleTest, ACredentialedExchangeStaysOnTlsAfterItsCredentialsWereDropped) {
    // The second hop of an exchange that lost its token at the first one
    // still carries the caller's body (307), so it may not leave TLS either.
    HttpRequest hop;
    hop.method = "POST";
    hop.url = "https://other.test/b";
    hop.body = R"({"message":"private"})";
    // The request has no credential header of its own, so the flag alone decides: the same hop to
    // the same target is refused with true and followed with false.
    EXPECT_FALSE(redirectedRequest(hop, 307, "http://other.test/c", true));
    EXPECT_TRUE(redirectedRequest(hop, 307, "http://other.test/c", false));
}

TEST(RedirectRuleTest, CallersMayAskForHttpsOnlyWithoutCredentials) {
    // Both settings refuse plain http and allow another host over https. cdn.test passes for
    // PublicHttpsOnly too, although isPublicAddress is false for any host name in its table, so at
    // this step the name alone is no ground for refusal.
    for (RedirectTargets targets : {RedirectTargets::HttpsOnly, RedirectTargets::PublicHttpsOnly}) {
        HttpRequest request;
        request.url = "https://h.test/a";
        request.redirectTargets = targets;
        EXPECT_FALSE(redirectedRequest(request, 302, "http://h.test/b", false));
        EXPECT_TRUE(redirectedRequest(request, 302, "https://cdn.test/b", false));
    }
}

TEST(RedirectRuleTest, MethodAndBodyFollowTheStatus) {
    struct Case {
        int status;
        const char* method;
        const char* wantMethod;
        bool bodyKept;
    };
    // 301 and 302 turn these POST and PATCH requests into a GET without a body, and 303 does so
    // for PUT but leaves HEAD alone. 307 and 308 repeat the method and the body.
    const Case cases[] = {{301, "POST", "GET", false}, {302, "PATCH", "GET", false}, {303, "PUT", "GET", false},
                          {303, "HEAD", "HEAD", false}, {307, "POST", "POST", true}, {308, "PATCH", "PATCH", true}};
    for (const auto& c : cases) {
        HttpRequest request;
        request.method = c.method;
        request.url = "https://h.test/a";
        // Converting one side to std::string makes this compare the text and not two pointers.
        request.body = c.method == std::string("HEAD") ? "" : "{}";
        request.headers.add("Content-Type", "application/json");
        auto next = redirectedRequest(request, c.status, "https://h.test/b", false);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->method, c.wantMethod) << c.status << " " << c.method;
        EXPECT_EQ(!next->body.empty(), c.bodyKept) << c.status << " " << c.method;
        // Content-Type leaves together with the body it describes. The HEAD row had no body to
        // lose, so its header is expected to stay even though bodyKept is false.
        EXPECT_EQ(next->headers.has("Content-Type"), c.bodyKept || request.body.empty()) << c.status << " " << c.method;
    }
}

TEST(NetAddressTest, OnlyPublicAddressesArePublic) {
    struct Case {
        const char* address;
        bool isPublic;
    };
    const Case cases[] = {
        {"93.184.216.34", true},   {"8.8.8.8", true},          {"172.15.255.255", true}, {"172.32.0.1", true},
        {"100.63.255.255", true},  {"100.128.0.1", true},      {"192.167.1.1", true},    {"223.255.255.254", true},
        {"0.0.0.0", false},        {"0.1.2.3", false},         {"127.0.0.1", false},     {"127.255.0.9", false},
        {"10.0.0.1", false},       {"172.16.0.1", false},      {"172.31.255.255", false}, {"192.168.1.1", false},
        {"169.254.169.254", false}, {"100.64.0.1", false},     {"100.127.255.255", false}, {"224.0.0.1", false},
        {"239.255.255.250", false}, {"240.0.0.1", false},      {"255.255.255.255", false},
        {"2606:2800:220:1::", true}, {"2001:4860:4860::8888", true}, {"::ffff:8.8.8.8", true},
        {"::", false},             {"::1", false},             {"fc00::1", false},       {"fd12:3456::1", false},
        {"fe80::1", false},        {"febf::1", false},         {"fe80::1%eth0", false},  {"ff02::1", false},
        {"::ffff:127.0.0.1", false}, {"::ffff:10.1.2.3", false}, {"::ffff:169.254.1.1", false},
        {"", false},               {"localhost", false},       {"example.com", false},   {"1.2.3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPublicAddress(c.address), c.isPublic) << c.address;
}

}  // namespace
}  // namespace halvo
