// The staff tools over a scripted transport, in a temporary HOME, with their
// methods bound in a table as the shell binds them and the browser test
// shell's host for dialogs.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../service/fake_transport.hpp"
#include "bridge/method_table.hpp"
#include "service/service_client.hpp"
#include "shell/webshell/fake_shell.hpp"
#include "staff/staff_methods.hpp"
#include "staff/staff_tools.hpp"
#include "state/config.hpp"
#include "support/memory_token_store.hpp"
#include "support/temp_home.hpp"

namespace halvo::test {

inline const ServiceEndpoints kStaffEndpoints{"https://service.test", "https://web.test", "", {}};

class StaffFixture : public ::testing::Test {
protected:
    StaffFixture() {
        host.set(&shell);
        registerStaffMethods(table, staff);
        signIn();
    }

    void signIn() { config.setToken(std::string(64, 'a')); }
    void signOut() { config.setToken(""); }

    // Every request answered with this reply.
    void answer(int status, std::string body) { wire.answer(status, std::move(body)); }

    Result<Json> call(const std::string& method, const Json& args = Json::array()) {
        const BoundMethod* bound = table.find(method);
        if (!bound) return fail("unknown method " + method);
        return (*bound)(args);
    }

    // The request's target below the service base ("/api/...?...").
    static std::string target(const HttpRequest& r) { return r.url.substr(kStaffEndpoints.serviceBase.size()); }

    TempHome home;
    MemoryTokenStore tokens;
    MemorySpotifyStore spotify;
    ConfigStore config{tokens, spotify};
    FakeTransport wire;
    ServiceClient client{wire, config, {}};
    FakeShell shell;
    HostSlot host;
    StaffTools staff{client, config, host, kStaffEndpoints};
    MethodTable table;
};

}  // namespace halvo::test
