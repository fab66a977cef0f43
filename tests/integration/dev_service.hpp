// A running halvo-devservice on free loopback ports, and what a test does
// with it from the outside: its test-control endpoints, and the web site
// pages a person would use in a browser. This side talks through
// cpp-httplib, never through the launcher's own transport, so a fault there
// cannot hide itself.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "service/service_client.hpp"

namespace halvo::test {

class DevService {
public:
    // Starts the service with `--port 0 --web-port 0` and `extraArgs`, and
    // waits for its two address lines. Throws when it does not come up.
    // `controlCA` is what this side trusts (the untrusted pair's CA when the
    // service runs with it).
    explicit DevService(std::vector<std::string> extraArgs = {}, std::string controlCA = caFile());
    ~DevService();  // SIGTERM, then waits for the exit
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    [[nodiscard]] const std::string& serviceBase() const { return serviceBase_; }
    [[nodiscard]] const std::string& webBase() const { return webBase_; }
    [[nodiscard]] ServiceEndpoints endpoints() const { return {serviceBase_, webBase_, caFile(), {}}; }
    [[nodiscard]] std::string webHost() const;  // "127.0.0.1:PORT"

    [[nodiscard]] static std::string certDir();
    [[nodiscard]] static std::string caFile() { return certDir() + "/ca.pem"; }

    // Test control on the service port; each throws on a failing status.
    Json control(const std::string& method, const std::string& path, const Json& body = nullptr) const;
    void reset() const { control("POST", "/_dev/reset", Json{{"state", true}}); }
    void fault(const Json& fault) const { control("POST", "/_dev/faults", fault); }
    [[nodiscard]] Json counters() const { return control("GET", "/_dev/counters"); }
    [[nodiscard]] int requests(const std::string& path) const;
    // Events of one kind, in order.
    [[nodiscard]] std::vector<Json> events(const std::string& kind) const;
    [[nodiscard]] std::string playToken(const std::string& email) const;

    struct Page {
        int status = 0;
        std::string body;
    };
    // A browser on the web site: GET a page (path with query), POST a form.
    [[nodiscard]] Page webGet(const std::string& pathAndQuery) const;
    [[nodiscard]] Page webPost(const std::string& path, const std::map<std::string, std::string>& fields) const;
    // GETs `pageURL`, fills the form that holds the button with id `buttonId`
    // (its hidden inputs kept, `fields` put in) and submits it.
    [[nodiscard]] Page submitForm(const std::string& pageURL, const std::string& buttonId,
                                  const std::map<std::string, std::string>& fields) const;

private:
    std::string controlCA_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    std::thread drain_;
    std::string serviceBase_;
    std::string webBase_;
};

// The process's dev service, started on first use and stopped at exit.
DevService& devService();

// The current authenticator code of a base32 secret (RFC 6238: SHA-1,
// 30-second steps, 6 digits), computed here the way a phone app does.
[[nodiscard]] std::string totpCode(const std::string& base32Secret);

// The seed accounts' authenticator secret.
inline constexpr const char* kTotpSecret = "JBSWY3DPEHPK3PXP";

}  // namespace halvo::test
