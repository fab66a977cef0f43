// The Spotify link against the dev service's stand-in: the PKCE sign-in a
// player does in the browser, the callback's failures, token refresh, the
// player state and its controls, and the tokens' protection.
#include <gtest/gtest.h>

#include <limits>

#include <thread>

#include <fmt/format.h>

#include "base/url.hpp"
#include "music/pkce.hpp"
#include "music/return_page.hpp"
#include "music_fixture.hpp"
#include "state/token_store.hpp"

namespace halvo::test {
namespace {

using namespace std::chrono_literals;

// Drives the launcher's Spotify methods by name and compares three views of the result: the
// launcher's reply, the stored configuration, and what the dev service recorded. A sign-in runs
// from SpotifyStartAuth through the authorize URL and the approval's redirect to the loopback
// listener, which exchanges the code and raises a connected or auth-error event. Later calls use
// the stored tokens, and the tests move the stored expiry or plant service faults to steer them.
// The order matters: a start must come before its authorize URL and listener port are read, and an
// event is consumed by the nextEvent call that returns it.
const std::string kTokenPath = "/spotify/accounts/api/token";

// Starts each test with an account that may use Spotify but is not connected yet. Tests that need
// a connection call connected() themselves, so those about the sign-in can begin from nothing.
class SpotifyFlow : public MusicTest {
protected:
    // The base fixture has to be up before signIn can reach the launcher. A fatal failure here
    // makes gtest skip the test body.
    void SetUp() override {
        MusicTest::SetUp();
        ASSERT_TRUE(signIn(kSpotifyUser, kSpotifyUserPassword)["success"]);
    }
    // Signed in to Spotify through the whole flow.
    void connected() {
        // The ASSERT macros return from the enclosing function, which therefore has to be void.
        BrowserPage page = connect();
        ASSERT_EQ(page.status, 200);
        ASSERT_NE(page.body.find("Spotify connected"), std::string::npos) << page.body;
        // Taking the event here also empties it from the queue, so a later wait for a connected
        // event sees a new one.
        ASSERT_TRUE(nextEvent("spotify:connected"));
    }
};

TEST_F(SpotifyFlow, SignInWithPkceStoresTheTokensProtected) {
    auto status = music("SpotifyStatus");
    ASSERT_TRUE(status);
    // The whole object is compared, so a display_name that appeared before the first connection
    // would fail the test.
    EXPECT_EQ(*status, Json::parse(R"({"connected": false, "configured": true, "restricted": false})"));

    ASSERT_TRUE(music("SpotifyStartAuth"));
    const std::string url = authorizeURL();
    // rfind with position 0 matches only at the start, so this is a prefix check; the tests below
    // use the same idiom.
    ASSERT_EQ(url.rfind(dev().serviceBase() + "/spotify/accounts/authorize?", 0), 0u) << url;
    EXPECT_EQ(queryValue(url, "client_id"), kDevClientId) << "the client id is used trimmed";
    EXPECT_EQ(queryValue(url, "response_type"), "code");
    // The port is known only while the listener is open, so the expected address is built from the
    // running service before the callback is answered.
    EXPECT_EQ(queryValue(url, "redirect_uri"), fmt::format("http://127.0.0.1:{}/spotify-callback", spotify->listenerPort()));
    EXPECT_EQ(queryValue(url, "scope"),
              "user-read-playback-state user-modify-playback-state user-read-currently-playing user-read-email");
    EXPECT_EQ(queryValue(url, "code_challenge_method"), "S256");
    // An S256 challenge is a SHA-256 digest in base64url without padding: 32 bytes are 256 bits,
    // and at 6 bits a character that takes 43 characters.
    EXPECT_TRUE(std::regex_match(queryValue(url, "code_challenge"), std::regex("[A-Za-z0-9_-]{43}")));
    EXPECT_TRUE(std::regex_match(queryValue(url, "state"), std::regex("[A-Za-z0-9_-]{32}")));

    // The redirect is not followed automatically. The test checks the 302 first and then opens the
    // location itself, and it can open the same address again at the end.
    BrowserPage redirect = decide(url, "approve");
    ASSERT_EQ(redirect.status, 302);
    BrowserPage page = browse(redirect.location);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Halvo · Spotify · connected</title>"), std::string::npos);
    EXPECT_NE(page.body.find("You can close this tab and head back to your launcher."), std::string::npos);
    auto event = nextEvent("spotify:connected");
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, "Dev Listener");

    status = music("SpotifyStatus");
    EXPECT_EQ(*status, Json::parse(R"({"connected": true, "display_name": "Dev Listener", "configured": true,
                                       "restricted": false})"));
    LauncherConfig c = stored();
    Json tokens = spotifyState();
    // Compared with the service's own list, so the stored values must be the tokens it issued and
    // not merely be present.
    EXPECT_EQ(tokens["access_tokens"][0], c.SpotifyAccessToken);
    EXPECT_EQ(tokens["refresh_tokens"][0], c.SpotifyRefreshToken);
    // The default lifetime is 3600 s. The tolerance of 5 s covers the time between the exchange
    // and this line.
    EXPECT_NEAR(static_cast<double>(c.SpotifyExpiresAt), static_cast<double>(unixNow() + 3600), 5);
    // Protected on disk: the entry exists and holds neither token in clear.
    std::string blob = readFile(spotifyTokenPath());
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(blob.find(c.SpotifyAccessToken), std::string::npos);
    Json file = Json::parse(readFile(home.root() / "config.json"));
    // The name is not a secret and stays in config.json, while the token keys must be missing
    // altogether, not just empty.
    EXPECT_EQ(file["spotify_display_name"], "Dev Listener");
    EXPECT_FALSE(file.contains("spotify_access_token"));
    EXPECT_FALSE(file.contains("spotify_refresh_token"));
    // The requests to Spotify leave without the launcher's identity.
    Json headers = dev().counters()["last_headers"][kTokenPath];
    // The default makes an absent header and an empty one pass alike.
    EXPECT_EQ(headers.value("X-Halvo-Client-Release", ""), "");

    // A restart finds the connection in the protected store.
    restartAll();
    status = music("SpotifyStatus");
    EXPECT_EQ((*status)["connected"], true);
    EXPECT_EQ(stored().SpotifyRefreshToken, c.SpotifyRefreshToken);

    // The listener closed itself after answering.
    std::this_thread::sleep_for(1s);
    // Status 0 means that nothing answered at the port, as opposed to an HTTP error from a live
    // listener.
    EXPECT_EQ(browse(redirect.location).status, 0);
}

TEST_F(SpotifyFlow, TheServiceChecksTheVerifierTheLauncherSends) {
    // The approval names a challenge of some other verifier: the launcher's
    // own verifier then no longer matches, and the exchange must fail.
    ASSERT_TRUE(music("SpotifyStartAuth"));
    // Only the challenge is replaced. The state stays valid, so the callback gets past its state
    // check and the failure comes from the token exchange, where the service compares the
    // launcher's verifier with a challenge made from 64 letters v.
    BrowserPage redirect =
        decide(authorizeURL(), "approve", {{"code_challenge", pkceChallenge(std::string(64, 'v'))}});
    ASSERT_EQ(redirect.status, 302);
    BrowserPage page = browse(redirect.location);
    // The page is HTML, so the apostrophe arrives as an entity; the event below carries plain
    // text.
    EXPECT_NE(page.body.find("Couldn&#39;t finish Spotify sign-in"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("Spotify token exchange failed: HTTP 400 "), std::string::npos);
    EXPECT_NE(page.body.find("code_verifier was incorrect"), std::string::npos);
    auto error = nextEvent("spotify:auth-error");
    ASSERT_TRUE(error);
    // Just the prefix is fixed, because the rest of the message quotes the service's reply.
    EXPECT_EQ(error->get<std::string>().rfind("Spotify token exchange failed: HTTP 400 ", 0), 0u);
    EXPECT_TRUE(stored().SpotifyAccessToken.empty());

    // The same flow untouched goes through.
    connected();
}

TEST_F(SpotifyFlow, BadCallbacksAnswerTheFailurePageAndLeaveTheTokens) {
    connected();
    // Configurations are compared as a whole against this copy, so a failed callback that altered
    // any compared field would show, not only one that touched the tokens.
    const LauncherConfig before = stored();
    // One callback as the browser would deliver it. The query function gets the real redirect
    // address and state of the current attempt and returns the URL to open; the message is
    // expected escaped in the page and unescaped in the event.
    struct Case {
        std::string name;
        std::function<std::string(const std::string& redirect, const std::string& state)> query;
        std::string message;
    };
    // The cases also fix the order of the checks. An error parameter is reported even when no
    // state comes with it, as "error wins" shows. The wrong state has the usual 32 characters, so
    // it fails by value and not by length.
    const Case cases[] = {
        {"denied", [](const std::string& r, const std::string& s) { return r + "?error=access_denied&state=" + s; },
         "Spotify returned: access_denied"},
        {"wrong state", [](const std::string& r, const std::string&) { return r + "?code=abc&state=" + std::string(32, 'A'); },
         "State mismatch — try again."},
        {"no state", [](const std::string& r, const std::string&) { return r + "?code=abc"; }, "State mismatch — try again."},
        {"no code", [](const std::string& r, const std::string& s) { return r + "?state=" + s; },
         "No authorization code returned."},
        {"error wins", [](const std::string& r, const std::string&) { return r + "?error=server_error&code=abc"; },
         "Spotify returned: server_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An answered callback ends its attempt, so each case needs a fresh start with its own
        // listener and state.
        ASSERT_TRUE(music("SpotifyStartAuth"));
        std::string url = authorizeURL();
        BrowserPage page = browse(c.query(queryValue(url, "redirect_uri"), queryValue(url, "state")));
        // The failure page is served with status 200 as well; the title and the text tell it from
        // success.
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("<title>Halvo · Spotify · error</title>"), std::string::npos);
        EXPECT_NE(page.body.find(htmlEscape(c.message)), std::string::npos) << page.body;
        auto error = nextEvent("spotify:auth-error");
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.message);
        EXPECT_EQ(stored(), before);
    }
    EXPECT_EQ(dev().requests(kTokenPath), 1) << "only the first sign-in reached the token endpoint";

    // The deny button of the approval page ends the same way.
    ASSERT_TRUE(music("SpotifyStartAuth"));
    // Here the service itself builds the error redirect, so this covers its real form and not just
    // the handmade query above.
    BrowserPage redirect = decide(authorizeURL(), "deny");
    BrowserPage page = browse(redirect.location);
    EXPECT_NE(page.body.find("Spotify returned: access_denied"), std::string::npos);
    EXPECT_EQ(stored(), before);
}

TEST_F(SpotifyFlow, ATokenReplyThatIsNotJsonFailsTheSignIn) {
    // Status 200 gets the reply past the HTTP check, so the failure has to come from parsing the
    // body.
    dev().fault({{"path", kTokenPath}, {"status", 200}, {"body", "<html>maintenance</html>"}});
    BrowserPage page = connect();
    EXPECT_NE(page.body.find("parse token response: invalid JSON"), std::string::npos) << page.body;
    auto error = nextEvent("spotify:auth-error");
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "parse token response: invalid JSON");
    EXPECT_TRUE(stored().SpotifyAccessToken.empty());
}

TEST_F(SpotifyFlow, ASecondStartReplacesTheListener) {
    ASSERT_TRUE(music("SpotifyStartAuth"));
    const std::string first = authorizeURL();
    // Read before the second start, because listenerPort() then reports the new listener.
    const int firstPort = spotify->listenerPort();
    ASSERT_TRUE(music("SpotifyStartAuth"));
    const std::string second = authorizeURL();
    // Each start draws a new state and a new verifier; reusing either would let an answer to the
    // first attempt pass for the second.
    EXPECT_NE(queryValue(first, "state"), queryValue(second, "state"));
    EXPECT_NE(queryValue(first, "code_challenge"), queryValue(second, "code_challenge"));
    EXPECT_EQ(browse(fmt::format("http://127.0.0.1:{}/spotify-callback", firstPort)).status, 0)
        << "the first listener's port is closed";

    // The first approval leads nowhere; the second one connects.
    BrowserPage stale = decide(first, "approve");
    // The service still approves the old request and redirects, but to the port of the first
    // listener, which is closed. The pending second attempt must survive this.
    EXPECT_EQ(browse(stale.location).status, 0);
    BrowserPage page = browse(decide(second, "approve").location);
    EXPECT_NE(page.body.find("Spotify connected"), std::string::npos);
}

TEST_F(SpotifyFlow, TheListenerAnswersOnlyItsPathOnLoopback) {
    ASSERT_TRUE(music("SpotifyStartAuth"));
    const int port = spotify->listenerPort();
    // A 404 leaves the listener open, which the next request relies on. The match is exact: a
    // trailing slash already makes it another path.
    EXPECT_EQ(browse(fmt::format("http://127.0.0.1:{}/", port)).status, 404);
    EXPECT_EQ(browse(fmt::format("http://127.0.0.1:{}/spotify-callback/", port)).status, 404);
    EXPECT_EQ(browse(fmt::format("http://127.0.0.2:{}/spotify-callback", port)).status, 0)
        << "bound to 127.0.0.1 alone";
    // Requests refused with 404 do not count as an answer to the attempt, so no failure is
    // announced.
    EXPECT_EQ(nextEvent("spotify:auth-error", 200ms), std::nullopt);
}

TEST_F(SpotifyFlow, TheWatchdogClosesAnUnansweredListener) {
    SpotifyOptions options;
    // Short enough for the test to sit out. The wait below allows 5 s, so a slow machine does not
    // turn a late watchdog into a failure.
    options.authWindow = 300ms;
    makeSpotify(options);
    ASSERT_TRUE(music("SpotifyStartAuth"));
    const int port = spotify->listenerPort();
    ASSERT_NE(port, 0);
    // The page, still waiting, is told the attempt is over.
    auto ended = nextEvent("spotify:auth-error", 5s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, "no answer from Spotify in time — try again.");
    // A closed listener reports port 0, which is why the number was saved above for the connection
    // attempt that follows.
    EXPECT_EQ(spotify->listenerPort(), 0);
    EXPECT_EQ(browse(fmt::format("http://127.0.0.1:{}/spotify-callback", port)).status, 0);

    // An attempt that a callback ended says nothing more when its listener
    // closes, and one replaced by a newer attempt says nothing at all.
    options.authWindow = 30s;
    makeSpotify(options);
    ASSERT_TRUE(music("SpotifyStartAuth"));
    ASSERT_TRUE(music("SpotifyStartAuth"));
    BrowserPage page = browse(decide(authorizeURL(), "deny").location);
    EXPECT_NE(page.body.find("Spotify returned: access_denied"), std::string::npos);
    // This must be the first event in the queue. Had the replaced attempt reported anything, its
    // message would be taken here instead and the comparison would fail.
    EXPECT_EQ(nextEvent("spotify:auth-error", 5s), Json("Spotify returned: access_denied"));
    EXPECT_EQ(nextEvent("spotify:auth-error", 1s), std::nullopt);
    EXPECT_EQ(spotify->listenerPort(), 0);
}

TEST_F(SpotifyFlow, TheTokenIsRefreshedWithinThirtySecondsOfItsExpiry) {
    connected();
    const std::string firstAccess = stored().SpotifyAccessToken;
    const std::string firstRefresh = stored().SpotifyRefreshToken;
    // Exchanges and refreshes use the same endpoint, so the checks below compare against this
    // count and not against zero.
    const int exchanges = dev().requests(kTokenPath);

    // The expiry is moved in the record instead of waiting for it. With 60 s left the call may run
    // up to 30 s late before the refresh window opens; with the 20 s used below, the token is
    // inside the window but still valid.
    launcher->config.update([](LauncherConfig& c) { c.SpotifyExpiresAt = unixNow() + 60; });
    ASSERT_TRUE(music("SpotifyNowPlaying"));
    EXPECT_EQ(dev().requests(kTokenPath), exchanges) << "60 s left: used as it is";
    EXPECT_EQ(stored().SpotifyAccessToken, firstAccess);

    launcher->config.update([](LauncherConfig& c) { c.SpotifyExpiresAt = unixNow() + 20; });
    auto track = music("SpotifyNowPlaying");
    ASSERT_TRUE(track) << track.error().message;
    EXPECT_EQ(dev().requests(kTokenPath), exchanges + 1) << "20 s left: refreshed first";
    EXPECT_NE(stored().SpotifyAccessToken, firstAccess);
    EXPECT_NE(stored().SpotifyRefreshToken, firstRefresh) << "a new refresh token replaces the old";
    EXPECT_NEAR(static_cast<double>(stored().SpotifyExpiresAt), static_cast<double>(unixNow() + 3600), 5);

    // A reply without a refresh token keeps the one we have.
    setAccounts({{"omit_refresh_token", true}});
    const std::string kept = stored().SpotifyRefreshToken;
    // An expiry of 0 lies far in the past, so the next call has to refresh.
    launcher->config.update([](LauncherConfig& c) { c.SpotifyExpiresAt = 0; });
    ASSERT_TRUE(music("SpotifyNowPlaying"));
    EXPECT_EQ(stored().SpotifyRefreshToken, kept);
    // ... and the protected copy follows the record.
    restartAll();
    EXPECT_EQ(stored().SpotifyRefreshToken, kept);
}

// A lifetime near the 64-bit limit, on sign-in and on refresh, leaves an
// expiry in the future: the sum saturates instead of wrapping into the past,
// which would refresh before every call.
TEST_F(SpotifyFlow, AnAbsurdLifetimeDoesNotWrapTheExpiry) {
    setAccounts({{"access_lifetime_s", std::numeric_limits<std::int64_t>::max()}});
    connected();
    // The current time plus this lifetime does not fit in 64 bits, so the sum must stop at the
    // maximum exactly.
    EXPECT_EQ(stored().SpotifyExpiresAt, std::numeric_limits<std::int64_t>::max());
    const int exchanges = dev().requests(kTokenPath);
    ASSERT_TRUE(music("SpotifyNowPlaying"));
    EXPECT_EQ(dev().requests(kTokenPath), exchanges) << "no refresh for a token that has not expired";

    // Forces the refresh path, which computes the expiry anew and has to saturate in the same way.
    launcher->config.update([](LauncherConfig& c) { c.SpotifyExpiresAt = 0; });
    ASSERT_TRUE(music("SpotifyNowPlaying"));
    EXPECT_EQ(dev().requests(kTokenPath), exchanges + 1);
    EXPECT_EQ(stored().SpotifyExpiresAt, std::numeric_limits<std::int64_t>::max());
    // Puts back the 3600 s that the expiry checks in other tests count on.
    setAccounts({{"access_lifetime_s", 3600}});
}

TEST_F(SpotifyFlow, ARejectedRefreshDisconnectsButKeepsTheName) {
    connected();
    setAccounts({{"reject_refreshes", 1}});
    // With 5 s left the access token is still valid, yet the refresh is due. Its rejection must
    // end the call; the old token is not used for the remaining seconds.
    launcher->config.update([](LauncherConfig& c) { c.SpotifyExpiresAt = unixNow() + 5; });
    auto track = music("SpotifyNowPlaying");
    ASSERT_FALSE(track);
    EXPECT_EQ(track.error().message, "Spotify refresh rejected — reconnect (HTTP 400)");
    LauncherConfig c = stored();
    EXPECT_EQ(c.SpotifyAccessToken, "");
    EXPECT_EQ(c.SpotifyRefreshToken, "");
    EXPECT_EQ(c.SpotifyExpiresAt, 0);
    // The name outlives the tokens, so the status can still say whose connection was lost.
    // SpotifyDisconnect, in contrast, clears it too.
    EXPECT_EQ(c.SpotifyDisplayName, "Dev Listener");
    EXPECT_FALSE(std::filesystem::exists(spotifyTokenPath()));
    auto status = music("SpotifyStatus");
    EXPECT_EQ(*status, Json::parse(R"({"connected": false, "display_name": "Dev Listener", "configured": true,
                                       "restricted": false})"));
    EXPECT_EQ(music("SpotifyNext").error().message, "not connected");
}

TEST_F(SpotifyFlow, PlayerStatesAndTheMiddleAlbumImage) {
    connected();
    auto track = music("SpotifyNowPlaying");
    ASSERT_TRUE(track) << track.error().message;
    EXPECT_EQ((*track)["is_playing"], true);
    EXPECT_EQ((*track)["has_active"], true);
    EXPECT_EQ((*track)["title"], "Lanterns over Varrow");
    EXPECT_EQ((*track)["artist"], "The Tidewardens");
    EXPECT_EQ((*track)["album"], "Harbour Lights");
    EXPECT_EQ((*track)["duration_ms"], 214000);
    EXPECT_EQ((*track)["device"], "Halvo Dev Speaker");
    EXPECT_EQ((*track)["volume_pct"], 64);
    EXPECT_EQ((*track)["track_url"], "https://open.spotify.com/track/4hAlvoDevTrack000000001");
    // Playback may have moved on since the track began at this position, so only a lower bound is
    // certain.
    EXPECT_GE((*track)["progress_ms"].get<int>(), 42000);

    struct Case {
        int images;
        std::string art;  // suffix of the chosen URL; empty: none
    };
    // Three images give the middle one, a single image is used as it is, and with none the key is
    // left out of the reply instead of being empty.
    for (const Case& c : {Case{3, "/0-300.png"}, Case{1, "/0-300.png"}, Case{0, ""}}) {
        SCOPED_TRACE(c.images);
        setPlayer({{"images", c.images}});
        track = music("SpotifyNowPlaying");
        ASSERT_TRUE(track);
        if (c.art.empty()) {
            EXPECT_FALSE(track->contains("album_art_url"));
        } else {
            std::string art = (*track)["album_art_url"];
            EXPECT_TRUE(art.ends_with(c.art)) << art;
            // The page gets the image through the launcher, once handed out.
            auto image = spotify->albumArt(art);
            ASSERT_TRUE(image) << image.error().message;
            EXPECT_EQ(image->contentType, "image/png");
        }
    }
    // Same service and same kind of path, so the refusal rests on the URL not having been handed
    // out, not on its host.
    EXPECT_FALSE(spotify->albumArt(dev().serviceBase() + "/spotify/images/1-64.png")) << "never handed out";

    setPlayer({{"playback", "none"}});
    track = music("SpotifyNowPlaying");
    ASSERT_TRUE(track) << track.error().message;
    // Nothing playing is a normal answer and not an error, and it carries no leftover track
    // fields.
    EXPECT_EQ(*track, Json::parse(R"({"is_playing": false, "has_active": false})"));
}

TEST_F(SpotifyFlow, ControlsChangeThePlayer) {
    connected();
    // One method does both directions: it pauses a playing player and resumes a paused one. The
    // service's state shows the change, and the next SpotifyNowPlaying must report it at once.
    ASSERT_TRUE(music("SpotifyPlayPause"));
    EXPECT_EQ(spotifyState()["playback"], "paused");
    EXPECT_EQ((*music("SpotifyNowPlaying"))["is_playing"], false);
    ASSERT_TRUE(music("SpotifyPlayPause"));
    EXPECT_EQ(spotifyState()["playback"], "playing");
    ASSERT_TRUE(music("SpotifyNext"));
    EXPECT_EQ(spotifyState()["title"], "Gold & Ember");
    // Several artists are joined into one string with a comma and a space.
    EXPECT_EQ((*music("SpotifyNowPlaying"))["artist"], "Mira Solen, Quiet Forge");
    ASSERT_TRUE(music("SpotifyPrev"));
    ASSERT_TRUE(music("SpotifyPrev"));
    // One step forward and two back end one track before the start.
    EXPECT_EQ(spotifyState()["title"], "Night Market <Live>");
    // The list is exact, so the SpotifyNowPlaying calls in between must not have sent any control.
    EXPECT_EQ(spotifyState()["controls"],
              Json::parse(R"([{"action":"pause"},{"action":"play"},{"action":"next"},{"action":"previous"},
                              {"action":"previous"}])"));
    // Controls are bodiless PUTs and POSTs that say so.
    EXPECT_EQ(dev().counters()["last_headers"]["/spotify/api/v1/me/player/previous"]["Content-Length"], "0");

    // With nothing active the service's answer is the failure.
    setPlayer({{"playback", "none"}});
    auto failed = music("SpotifyPlayPause");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message.rfind("HTTP 404: {", 0), 0u) << failed.error().message;
    EXPECT_NE(failed.error().message.find("NO_ACTIVE_DEVICE"), std::string::npos);
}

TEST_F(SpotifyFlow, AFailingWebApiIsQuotedUpTo4096Bytes) {
    connected();
    // The padding makes the error body longer than 4096 bytes while its start stays readable.
    dev().fault({{"path", "/spotify/api/v1/me/player"}, {"status", 500}, {"body", "overloaded"}, {"oversize_bytes", 10000}});
    auto track = music("SpotifyNowPlaying");
    ASSERT_FALSE(track);
    const std::string& text = track.error().message;
    EXPECT_EQ(text.rfind("HTTP 500: overloaded", 0), 0u);
    // The limit counts the quoted body alone: 10 characters of prefix plus 4096 make 4106.
    EXPECT_EQ(text.size(), std::string("HTTP 500: ").size() + 4096);
}

TEST_F(SpotifyFlow, DisconnectForgetsEverything) {
    connected();
    // value() throws on a failed result, so a refused disconnect ends the test here.
    music("SpotifyDisconnect").value();
    LauncherConfig c = stored();
    EXPECT_TRUE(c.SpotifyAccessToken.empty() && c.SpotifyRefreshToken.empty() && c.SpotifyDisplayName.empty());
    EXPECT_EQ(c.SpotifyExpiresAt, 0);
    EXPECT_FALSE(std::filesystem::exists(spotifyTokenPath()));
    EXPECT_EQ(music("SpotifyNowPlaying").error().message, "not connected");
}

TEST_F(SpotifyFlow, PlainTokensOfAnOlderLauncherMoveIntoTheProtectedStore) {
    connected();
    // Tokens that the service really issued are kept, because the migrated connection has to work
    // against it below.
    const LauncherConfig c = stored();
    // Removes the protected copy, which leaves the clear text written below as the sole source for
    // the next start.
    music("SpotifyDisconnect").value();
    // An older launcher left the connection in clear text.
    Json file = Json::parse(readFile(home.root() / "config.json"));
    file["spotify_access_token"] = c.SpotifyAccessToken;
    file["spotify_refresh_token"] = c.SpotifyRefreshToken;
    file["spotify_expires_at"] = c.SpotifyExpiresAt;
    file["spotify_display_name"] = "Dev Listener";
    writeFile(home.root() / "config.json", file.dump(2));

    restartAll();
    std::string rewritten = readFile(home.root() / "config.json");
    EXPECT_EQ(rewritten.find(c.SpotifyAccessToken), std::string::npos);
    EXPECT_EQ(rewritten.find(c.SpotifyRefreshToken), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(spotifyTokenPath()));
    // Status alone would only prove that tokens were loaded; the call after it proves that they
    // are usable.
    EXPECT_EQ((*music("SpotifyStatus"))["connected"], true);
    ASSERT_TRUE(music("SpotifyNowPlaying"));

    // The first restart read clear text and moved it. By now config.json holds no tokens, so a
    // second restart can find them only in the protected store.
    restartAll();
    EXPECT_EQ(stored().SpotifyAccessToken, c.SpotifyAccessToken) << "read back from the protected store";
}

// Leaves the sign-in to each test, because here the account decides the outcome.
class SpotifyGate : public MusicTest {};

TEST_F(SpotifyGate, WithoutThePermissionOnlyRestrictedAnswers) {
    ASSERT_TRUE(signIn(kPlayer, kPlayerPassword)["success"]);
    // The same setup reports configured as true for a permitted account, so a restricted one is
    // not told whether a client id exists.
    EXPECT_EQ(*music("SpotifyStatus"), Json::parse(R"({"connected": false, "configured": false, "restricted": true})"));
    EXPECT_EQ(music("SpotifyStartAuth").error().message, "Spotify integration requires the launcher.spotify permission.");
    for (const char* method : {"SpotifyNowPlaying", "SpotifyPlayPause", "SpotifyNext", "SpotifyPrev"})
        EXPECT_EQ(music(method).error().message, "restricted") << method;
    // Disconnecting is not gated by the permission and succeeds even with nothing to forget.
    EXPECT_TRUE(music("SpotifyDisconnect"));
    // A refused start must stop before the browser is opened.
    EXPECT_TRUE(launcher->openedURLs().empty());
}

TEST_F(SpotifyGate, WithoutAClientIdTheMessageSaysWhereItGoes) {
    ASSERT_TRUE(signIn(kSpotifyUser, kSpotifyUserPassword)["success"]);
    // The empty string stands for a missing file. The others are a blank id, an array where an
    // object belongs, and a number where a string belongs; all must count as not configured.
    for (const char* content : {"", "{\"client_id\": \"   \"}", "[\"halvo-dev-spotify-client\"]", "{\"client_id\": 7}"}) {
        if (*content) writeFile(home.root() / "spotify.json", content);
        else std::filesystem::remove(home.root() / "spotify.json");
        // No restart happens between the cases, so the launcher has to look at the file again on
        // each call.
        EXPECT_EQ((*music("SpotifyStatus"))["configured"], false) << content;
        EXPECT_EQ(music("SpotifyStartAuth").error().message,
                  "Spotify Client ID is not configured. Register an app at developer.spotify.com and drop the Client "
                  "ID into ~/Halvo/spotify.json as {\"client_id\":\"…\"}.");
    }
    EXPECT_TRUE(launcher->openedURLs().empty());
}

}  // namespace
}  // namespace halvo::test
