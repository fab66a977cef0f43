// The service subsystem over a scripted transport, in a temporary HOME:
// what sign-in, account and device tests share.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_transport.hpp"
#include "service/account.hpp"
#include "service/device.hpp"
#include "service/service_client.hpp"
#include "service/sign_in.hpp"
#include "state/config.hpp"
#include "support/memory_token_store.hpp"
#include "support/temp_home.hpp"

namespace halvo::test {

inline const ServiceEndpoints kTestEndpoints{"https://service.test", "https://web.test", "", {}};

// A token the token store accepts (32 to 4096 bytes).
inline std::string tokenOf(char c) { return std::string(40, c); }

class ServiceFixture : public ::testing::Test {
protected:
    // Replies by path (the URL without the service base); anything else 404.
    void route(std::string path, int status, std::string body) {
        std::lock_guard lock(routesMu);
        routes[std::move(path)] = {status, std::move(body)};
        wire.answer([this](const HttpRequest& r) -> Result<HttpResponse> {
            std::lock_guard lock(routesMu);
            auto it = routes.find(r.url.substr(kTestEndpoints.serviceBase.size()));
            if (it == routes.end()) return reply(404);
            return reply(it->second.first, it->second.second);
        });
    }
    void signedInAs(std::string token) {
        config.update([&](LauncherConfig& c) { c.Token = std::move(token); });
    }
    std::string log() const { return readFile(home.root() / "launcher.log"); }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : wire.requests()) out.push_back(r.url.substr(kTestEndpoints.serviceBase.size()));
        return out;
    }

    TempHome home;
    MemoryTokenStore tokens;
    MemorySpotifyStore spotify;
    ConfigStore config{tokens, spotify};
    FakeTransport wire;
    std::vector<std::string> notices;
    ServiceClient client{wire, config, [this](std::string_view t) { notices.emplace_back(t); }};
    std::vector<std::string> opened;
    std::string openError;  // the opener fails with this text when set
    SignIn signIn{client, config, kTestEndpoints, [this](const std::string& url) -> Result<void> {
                      opened.push_back(url);
                      if (!openError.empty()) return fail(openError);
                      return {};
                  }};
    Account account{client, config, signIn, kTestEndpoints};

    std::mutex routesMu;
    std::map<std::string, std::pair<int, std::string>> routes;
};

}  // namespace halvo::test
