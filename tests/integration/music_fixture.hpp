// The Spotify link wired as main wires it, beside a launcher of the
// integration fixture, against the dev service's Spotify stand-in. The test
// plays the player's browser: it reads the approval page the launcher
// opened, answers it, and follows the redirect to the loopback listener.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "base/url.hpp"
#include "launcher_fixture.hpp"
#include "music/music_methods.hpp"
#include "music/spotify.hpp"

namespace halvo::test {

inline const std::string kSpotifyUser = "staff@halvo.test";  // holds "launcher.spotify"
inline const std::string kSpotifyUserPassword = "staff-password";
inline const std::string kDevClientId = "halvo-dev-spotify-client";

// What a browser got from one URL.
struct BrowserPage {
    int status = 0;  // 0: no connection
    std::string body;
    std::string location;
};

class MusicTest : public IntegrationTest {
protected:
    void SetUp() override {
        IntegrationTest::SetUp();
        writeFile(home.root() / "spotify.json", R"({"client_id": "  )" + kDevClientId + R"(  "})");
        makeSpotify();
    }
    void TearDown() override {
        spotify.reset();
        // Every token the stand-in handed out must stay out of the plain
        // configuration file and (checked by the base) the launcher log.
        std::string config = readFile(home.root() / "config.json");
        Json state = dev().control("GET", "/_dev/spotify/state");
        for (const char* kind : {"access_tokens", "refresh_tokens"}) {
            for (const auto& token : state[kind]) {
                remember(token.get<std::string>());
                EXPECT_EQ(config.find(token.get<std::string>()), std::string::npos) << "a Spotify token in config.json";
            }
        }
        IntegrationTest::TearDown();
    }

    void makeSpotify(SpotifyOptions options = {}) {
        spotify.reset();
        options.listenerPort = 0;
        spotify = std::make_unique<Spotify>(
            launcher->service->plainTransport(), launcher->config, launcher->slot,
            [this] { return launcher->service->signIn().currentUser(); },
            [this](const std::string& url) { return openBrowser(launcher->slot, url); },
            SpotifyEndpoints::fromBuildSettings(dev().endpoints()), std::move(options));
        table = MethodTable{};
        registerMusicMethods(table, *spotify);
    }
    // A restart of the launcher, signed in again with its stored token.
    void restartAll() {
        spotify.reset();
        restart();
        makeSpotify();
        EXPECT_EQ(launcher->login("RevalidateStoredToken", Json::array())["success"], true);
    }

    Result<Json> music(const std::string& method) { return (*table.find(method))(Json::array()); }

    // The next event of this name (others are skipped), or nullopt.
    std::optional<Json> nextEvent(const std::string& name, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            auto e = launcher->events->next(std::chrono::milliseconds(50));
            if (!e) continue;
            Json event = Json::parse(*e);
            if (event["name"] == name) return event["payload"];
        }
        return std::nullopt;
    }

    // The approval page the last SpotifyStartAuth opened.
    [[nodiscard]] std::string authorizeURL() const {
        auto urls = launcher->openedURLs();
        return urls.empty() ? std::string() : urls.back();
    }
    static std::string queryValue(const std::string& url, const std::string& key) {
        std::smatch m;
        if (!std::regex_search(url, m, std::regex("[?&]" + key + "=([^&]*)"))) return {};
        return percentDecode(m[1].str(), true).value_or("");
    }

    // GET on the dev service (path and query), without following redirects.
    BrowserPage devGet(const std::string& pathAndQuery) {
        auto res = devClient()->Get(pathAndQuery);
        return res ? BrowserPage{res->status, res->body, res->get_header_value("Location")} : BrowserPage{};
    }
    // The approval page's form, answered with `decision` ("approve" or
    // "deny"); `changes` replace hidden fields first. The answer is the
    // redirect to the launcher's listener.
    BrowserPage decide(const std::string& url, const std::string& decision,
                       const std::map<std::string, std::string>& changes = {}) {
        BrowserPage page = devGet(url.substr(dev().serviceBase().size()));
        EXPECT_EQ(page.status, 200) << page.body;
        httplib::Params form;
        static const std::regex hidden(R"re(<input type="hidden" name="([a-z_]+)" value="([^"]*)">)re");
        for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), hidden); it != std::sregex_iterator();
             ++it) {
            std::string name = (*it)[1].str();
            std::string value = (*it)[2].str();
            if (auto c = changes.find(name); c != changes.end()) value = c->second;
            form.emplace(name, value);
        }
        form.emplace("decision", decision);
        auto res = devClient()->Post("/spotify/accounts/authorize", form);
        return res ? BrowserPage{res->status, res->body, res->get_header_value("Location")} : BrowserPage{};
    }
    // A plain-HTTP GET of a loopback URL ("http://127.0.0.1:PORT/path?...").
    static BrowserPage browse(const std::string& url) {
        std::smatch m;
        if (!std::regex_match(url, m, std::regex(R"(http://([0-9.]+):([0-9]+)(/.*))"))) return {};
        httplib::Client cli(m[1].str(), std::stoi(m[2].str()));
        cli.set_connection_timeout(2, 0);
        cli.set_read_timeout(30, 0);
        auto res = cli.Get(m[3].str());
        return res ? BrowserPage{res->status, res->body, res->get_header_value("Location")} : BrowserPage{};
    }

    // The whole sign-in as a player does it; returns the listener's page.
    BrowserPage connect() {
        auto started = music("SpotifyStartAuth");
        EXPECT_TRUE(started) << started.error().message;
        BrowserPage redirect = decide(authorizeURL(), "approve");
        EXPECT_EQ(redirect.status, 302) << redirect.body;
        return browse(redirect.location);
    }

    Json spotifyState() { return dev().control("GET", "/_dev/spotify/state"); }
    void setPlayer(const Json& player) { dev().control("POST", "/_dev/spotify/player", player); }
    void setAccounts(const Json& accounts) { dev().control("POST", "/_dev/spotify/accounts", accounts); }

    [[nodiscard]] LauncherConfig stored() const { return launcher->config.snapshot(); }
    static std::int64_t unixNow() {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    std::unique_ptr<Spotify> spotify;
    MethodTable table;

private:
    std::unique_ptr<httplib::SSLClient> devClient() {
        auto at = dev().serviceBase().rfind(':');
        auto cli = std::make_unique<httplib::SSLClient>("127.0.0.1", std::stoi(dev().serviceBase().substr(at + 1)));
        cli->set_ca_cert_path(DevService::caFile().c_str());
        cli->enable_server_certificate_verification(true);
        cli->set_read_timeout(30, 0);
        return cli;
    }
};

}  // namespace halvo::test
