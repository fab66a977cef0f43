// Support over the scripted transport of the service tests, in a temporary
// HOME, with reachability checks that never touch the network.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "diagnostics/support.hpp"
#include "unit/service/service_fixture.hpp"

namespace halvo::test {

class SupportFixture : public ServiceFixture {
protected:
    struct Ping {
        std::string host;
        int port;
    };

    ReportProbes fakeProbes() {
        ReportProbes probes;
        probes.ping = [this](const std::string& host, int port, std::chrono::milliseconds) {
            pings.push_back({host, port});
            return std::string("7ms");
        };
        return probes;
    }

    std::string sessionUUID;
    std::vector<Ping> pings;
    Support support{client, config, kTestEndpoints, [this] { return sessionUUID; }, fakeProbes()};
};

}  // namespace halvo::test
