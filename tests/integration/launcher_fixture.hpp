// One launcher wired as main wires it: the configuration with the real
// protected token store, App with the play-token exchange, the service
// subsystem with its auth notice going to App, the release subsystem, and
// every bound method in one table. The browser test shell stands in for the
// window and records the pages the launcher opens. A test builds it in its
// temporary HOME; building a second one there is a restart.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dev_service.hpp"
#include "platform/secret_key.hpp"
#include "release/release_methods.hpp"
#include "release/release_subsystem.hpp"
#include "service/service_methods.hpp"
#include "shell/app.hpp"
#include "shell/browser.hpp"
#include "shell/webshell/fake_shell.hpp"
#include "state/config.hpp"
#include "state/paths.hpp"
#include "state/token_store.hpp"
#include "support/memory_token_store.hpp"
#include "support/temp_home.hpp"

namespace halvo::test {

class LauncherUnderTest {
public:
    explicit LauncherUnderTest(const ServiceEndpoints& endpoints)
        : tokens(*protector),
          spotify(*protector),
          app(config, playToken, slot, hooks()),
          service(ServiceSubsystem::create(
                      config, [this](const std::string& url) { return openBrowser(slot, url); },
                      [this](std::string_view token) { app.emitLauncherAuthenticationRequired(token); }, endpoints)
                      .value()) {
        slot.set(&shell);
        events = shell.subscribe();
        config.load();
        config.ensureInstallUUID();
        app.registerMethods(table);
        registerServiceMethods(table, *service);
        release = std::make_unique<ReleaseSubsystem>(service->transport(), service->client(), endpoints, slot,
                                                     installRoot());
        registerReleaseMethods(table, *release);
    }

    // A bound method as the page calls it.
    Result<Json> call(const std::string& method, const Json& args = Json::array()) {
        const BoundMethod* bound = table.find(method);
        if (!bound) return fail("unknown method " + method);
        return (*bound)(args);
    }
    // A sign-in method's LoginResult as JSON (they never reject).
    Json login(const std::string& method, const Json& args) { return call(method, args).value(); }

    // "auth:required" events received so far (and not counted before).
    int takeAuthRequired() {
        int n = 0;
        while (auto e = events->next(std::chrono::milliseconds(0)))
            if (Json::parse(*e)["name"] == "auth:required") ++n;
        return n;
    }
    std::vector<std::string> openedURLs() const {
        std::vector<std::string> out;
        for (const auto& op : shell.record())
            if (op["op"] == "openURL") out.push_back(op["url"].get<std::string>());
        return out;
    }

    std::unique_ptr<DataProtector> protector = makeDefaultDataProtector();
    ProtectedTokenStore tokens;
    ProtectedSpotifyTokenStore spotify;
    ConfigStore config{tokens, spotify};
    PendingPlayToken playToken;
    HostSlot slot;
    FakeShell shell;
    App app;
    std::unique_ptr<ServiceSubsystem> service;
    std::unique_ptr<ReleaseSubsystem> release;
    MethodTable table;
    std::shared_ptr<EventSubscriber> events;

private:
    AppHooks hooks() {
        AppHooks h;
        h.exchangePlayToken = [this](const std::string& token, const AccountSwitchQuestion& confirmSwitch) {
            return service->signIn().exchangePlayToken(token, confirmSwitch);
        };
        return h;
    }
};

inline const std::string kPlayer = "player@halvo.test";
inline const std::string kPlayerPassword = "player-password";

// Each test starts from the seed state, with a launcher of its own; the
// launcher log is checked for secrets at the end.
class IntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        dev().reset();
        launcher = std::make_unique<LauncherUnderTest>(dev().endpoints());
    }
    void TearDown() override {
        remember(launcher ? launcher->config.token() : "");
        launcher.reset();
        std::string log = readFile(home.root() / "launcher.log");
        for (const auto& secret : secrets_)
            EXPECT_EQ(log.find(secret), std::string::npos) << "a secret of length " << secret.size() << " was logged";
    }

    virtual DevService& dev() { return devService(); }

    void restart() {
        remember(launcher->config.token());
        launcher.reset();
        launcher = std::make_unique<LauncherUnderTest>(dev().endpoints());
    }
    // A token or password that must never reach the launcher log.
    void remember(const std::string& secret) {
        if (secret.size() >= 6) secrets_.insert(secret);
    }
    Json signIn(const std::string& email, const std::string& password) {
        remember(password);
        Json r = launcher->login("Login", Json::array({email, password, "", true}));
        remember(launcher->config.token());
        return r;
    }

    TempHome home;
    std::unique_ptr<LauncherUnderTest> launcher;

private:
    std::set<std::string> secrets_;
};

}  // namespace halvo::test
