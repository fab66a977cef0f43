// Every request path of the launcher that carries credentials, driven
// against a port that speaks TLS and plain HTTP at once: the launcher's
// service base URL is https on that port, and the dev service answers every
// request with a redirect to the same path in plain http on the same host
// and port. Whatever reaches the plain side must carry no bearer token, no
// install id and no device hash.
//
// The paths are not listed by hand: every method of the launcher's bound
// method table (as the shell builds it) is called, with arguments of the
// types its converter asks for. A method added later is driven the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <future>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "dev_service.hpp"
#include "shell/launcher_core.hpp"
#include "shell/webshell/fake_shell.hpp"
#include "state/config.hpp"
#include "support/temp_home.hpp"

namespace halvo::test {
namespace {

using namespace std::chrono_literals;

DevService& mixedService() {
    static DevService service({"--mixed-port", "0"});
    return service;
}

// The identity a request of the launcher carries: kept aside so that a
// method that signs out or forgets the device does not leave the methods
// after it without credentials to leak.
struct Identity {
    std::string token;
    std::string deviceHash;
    std::string installUUID;
};

// What one call of a bound method did.
struct Outcome {
    std::string method;
    Json args;
    bool reachedService = false;
    bool finished = true;
    std::string lastError;  // of the last call, when it failed
};

class CredentialsOverMixedPort : public ::testing::Test {
protected:
    void SetUp() override {
        dev().reset();
        const int port = dev().control("GET", "/_dev/mixed")["port"].get<int>();
        ASSERT_GT(port, 0);
        ServiceEndpoints endpoints = dev().endpoints();
        endpoints.serviceBase = fmt::format("https://127.0.0.1:{}", port);
        // An update, were one ever found, replaces a stand-in file and ends
        // nothing.
        SelfUpdateHooks selfUpdate;
        selfUpdate.executablePath = [this]() -> Result<std::filesystem::path> { return home.path() / "halvo-launcher"; };
        selfUpdate.startScript = [](const std::filesystem::path&) -> Result<void> { return {}; };
        selfUpdate.endProcess = [] {};
        core = std::make_unique<LauncherCore>(AppHooks{}, endpoints, std::move(selfUpdate));
        core->context.set(&shell);
        core->config().load();
        core->config().ensureInstallUUID();
    }
    void TearDown() override {
        dev().control("POST", "/_dev/mixed", Json{{"redirect", false}});
        core.reset();
    }

    static DevService& dev() { return mixedService(); }

    Result<Json> call(const std::string& method, const Json& args) {
        const BoundMethod* bound = core->methods().find(method);
        if (!bound) return fail("unknown method " + method);
        return (*bound)(args);
    }

    long serviceRequests() {
        long total = 0;
        const Json counters = dev().counters();
        for (const auto& [path, count] : counters["requests"].items()) total += count.get<long>();
        return total;
    }
    Json plainRequests() { return dev().control("GET", "/_dev/mixed")["plain_requests"]; }

    void restore(const Identity& identity) {
        core->config().update([&](LauncherConfig& c) {
            c.Token = identity.token;
            c.DeviceHash = identity.deviceHash;
            c.InstallUUID = identity.installUUID;
        });
    }

    // Calls `method` once with `args`, on a thread of its own so that a call
    // that never returns is reported instead of stopping the test.
    bool callWithin(const std::string& method, const Json& args, Result<Json>& result) {
        auto done = std::make_shared<std::promise<Result<Json>>>();
        auto answer = done->get_future();
        std::thread([this, method, args, done] { done->set_value(call(method, args)); }).detach();
        if (answer.wait_for(120s) != std::future_status::ready) return false;
        result = answer.get();
        return true;
    }

    // Drives one method: finds how many arguments it takes and of which JSON
    // types from its converter's answers (a rejected argument runs nothing),
    // then calls it with neutral values of those types. While a call does
    // not reach the service at all, it is tried again with other strings in
    // each text argument (shapes the methods check before they send: a JSON
    // body, a sprite key, a ticket reference, a build id, an action).
    Outcome drive(const std::string& method, const Identity& identity) {
        static const std::regex arity("^" + std::string(".*") + ": expected ([0-9]+) arguments?, got 0$");
        static const std::regex badArg(".*: argument ([0-9]+)(?: entry)? (.*)$");
        static const std::vector<std::string> strings{"{}", "4_1_0", "HLV0000001", "0123456789abcdef0123456789abcdef",
                                                      "1", "save", "devtest"};
        constexpr std::size_t kStringTries = 120;
        Outcome outcome{method, Json::array(), false, true, {}};
        std::size_t stringChoice = 0;
        std::vector<int> tried;  // per argument: how many kinds were tried
        Json args = Json::array();
        for (std::size_t attempt = 0; attempt < 40 + kStringTries; ++attempt) {
            restore(identity);
            const long before = serviceRequests();
            Result<Json> result = fail("");
            if (!callWithin(method, args, result)) {
                outcome.finished = false;
                return outcome;
            }
            outcome.args = args;
            outcome.reachedService = serviceRequests() > before;
            outcome.lastError = result ? "" : result.error().message;
            if (result || outcome.reachedService) return outcome;
            const std::string& text = result.error().message;
            std::smatch m;
            if (args.empty() && std::regex_match(text, m, arity) && text.starts_with(method + ":")) {
                const int n = std::stoi(m[1].str());
                args = Json::array();
                for (int i = 0; i < n; ++i) args.push_back(nullptr);
                tried.assign(n, 0);
                continue;
            }
            if (text.starts_with(method + ": argument ") && std::regex_match(text, m, badArg)) {
                const std::size_t i = std::stoul(m[1].str()) - 1;
                const std::string why = m[2].str();
                if (i >= args.size()) return outcome;
                if (why == "must be a string") args[i] = strings[0];
                else if (why == "must be a boolean") args[i] = false;
                else if (why == "must be a number" || why == "must be an integer" || why == "is out of range")
                    args[i] = 1;
                else if (why == "must be a list of integers") args[i] = Json::array({1});
                else {
                    // A record: try the JSON kinds in turn.
                    static const Json kinds = Json::array({Json::object(), Json::array(), "", 1, true});
                    if (tried[i] >= static_cast<int>(kinds.size())) return outcome;
                    args[i] = kinds[tried[i]++];
                }
                continue;
            }
            // The arguments converted but the method stopped before sending:
            // another combination of string shapes may get it further (the
            // text arguments count through the candidates like an odometer).
            if (std::none_of(args.begin(), args.end(), [](const Json& a) { return a.is_string(); })) return outcome;
            if (++stringChoice >= kStringTries) return outcome;
            std::size_t digits = stringChoice;
            for (auto& arg : args) {
                if (!arg.is_string()) continue;
                arg = strings[digits % strings.size()];
                digits /= strings.size();
            }
            if (digits > 0) return outcome;  // every combination tried
        }
        return outcome;
    }

    TempHome home;
    FakeShell shell;
    std::unique_ptr<LauncherCore> core;
};

TEST_F(CredentialsOverMixedPort, NoMethodSendsACredentialInClearAfterARedirect) {
    // Signed in as the account with every permission, over TLS to the mixed
    // port, before its redirect mode is on.
    Json login = call("Login", Json::array({"staff@halvo.test", "staff-password", "", true})).value();
    ASSERT_EQ(login["success"], true) << login.dump();
    (void)call("ObserveDevice", Json::array());
    Identity identity{core->config().token(), "", ""};
    core->config().update([&](LauncherConfig& c) {
        if (c.DeviceHash.empty()) c.DeviceHash = std::string(64, 'd');
        identity.deviceHash = c.DeviceHash;
        identity.installUUID = c.InstallUUID;
    });
    ASSERT_FALSE(identity.token.empty());
    ASSERT_FALSE(identity.installUUID.empty());
    // A client log, so that its upload has something to send.
    writeFile(home.root() / "logs" / "session-latest.txt", "client started\n");

    // Every request now answers 307 to its own path in plain http, except
    // the account check that the staff tools make before each of their
    // requests (with it redirected too, they would stop before sending
    // what they are there for).
    dev().control("POST", "/_dev/mixed",
                  Json{{"redirect", true}, {"status", 307}, {"except", Json::array({"/api/launcher/me"})}});

    std::vector<Outcome> outcomes;
    std::vector<std::string> leaks;
    std::size_t plainSeen = 0;
    for (const std::string& method : core->methods().names()) {
        Outcome outcome = drive(method, identity);
        Json plain = plainRequests();
        for (std::size_t i = plainSeen; i < plain.size(); ++i) {
            const Json& r = plain[i];
            if (r["authorization"] || r["install_uuid"] || r["device_hash"])
                leaks.push_back(fmt::format("{} {}: {} {}", method, outcome.args.dump(), r["method"].get<std::string>(),
                                            r["path"].get<std::string>()));
        }
        plainSeen = plain.size();
        outcomes.push_back(std::move(outcome));
    }

    std::vector<std::string> reached, silent, hung;
    for (const auto& o : outcomes) {
        if (!o.finished) hung.push_back(o.method);
        else if (o.reachedService) reached.push_back(o.method);
        else silent.push_back(fmt::format("{} {} ({})", o.method, o.args.dump(), o.lastError));
    }
    EXPECT_TRUE(leaks.empty()) << "credentials sent in clear:\n" << fmt::format("{}", fmt::join(leaks, "\n"));
    EXPECT_TRUE(hung.empty()) << "calls that never returned: " << fmt::format("{}", fmt::join(hung, ", "));
    // A drive that reaches nothing proves nothing.
    EXPECT_GE(reached.size(), outcomes.size() / 2)
        << "reached the service: " << fmt::format("{}", fmt::join(reached, ", "))
        << "\nstopped before sending:\n" << fmt::format("{}", fmt::join(silent, "\n"));
    RecordProperty("reached", static_cast<int>(reached.size()));
    std::cerr << "methods driven: " << outcomes.size() << ", reached the service: " << reached.size()
              << "\nstopped before sending:\n" << fmt::format("{}", fmt::join(silent, "\n")) << "\n";
}

}  // namespace
}  // namespace halvo::test
