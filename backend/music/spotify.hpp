// The Spotify link: signing in to Spotify with the authorisation-code flow
// with PKCE (a public client: the player approves in the browser, Spotify
// redirects to a short-lived loopback listener, the code is exchanged for
// tokens), keeping the access token fresh, and the Web API's player state
// and controls for the music view.
//
// The client id is not built in: it is read afresh from
// "~/Halvo/spotify.json" ({"client_id": "…"}) whenever it is needed. The
// tokens live in the configuration record, which keeps them in the
// protected store (state/token_store.hpp), never in "config.json".
//
// Threads: every bound method may be called from any thread. The Spotify
// lock serialises starting an authorisation and shutting listeners down;
// the callback runs on the listener's thread and never takes that lock.
// Token refreshes are not serialised: two overlapping calls may both
// refresh, and the later result is stored. Requests go through the plain
// transport handed in (not the launcher's identity transport).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/url.hpp"
#include "host/host.hpp"
#include "music/spotify_types.hpp"
#include "service/http_transport.hpp"
#include "service/login_types.hpp"
#include "service/service_client.hpp"
#include "service/sign_in.hpp"

namespace halvo {

class CallbackListener;
class ConfigStore;

// Where Spotify's accounts service ("/authorize", "/api/token") and Web API
// ("/v1/…") are, without a trailing slash.
struct SpotifyEndpoints {
    std::string accountsBase;
    std::string apiBase;

    // The build's settings. The dev build points them at the dev service;
    // when `service` names another base than the build's own service host (a
    // test harness moved the dev service), a base on the build's service
    // host moves with it. Real hosts never move.
    [[nodiscard]] static SpotifyEndpoints fromBuildSettings(const ServiceEndpoints& service);
};

struct SpotifyOptions {
    // The loopback listener's port; 0 lets the system choose (tests only:
    // the redirect URI registered for a real client id names 53123).
    int listenerPort = 53123;
    std::chrono::milliseconds authWindow{std::chrono::seconds(300)};  // the listener's watchdog
    std::chrono::milliseconds closeDelay{750};                          // after the attempt's callback answered
    // The client id file; empty means spotifyConfigPath(), looked up on
    // every read.
    std::filesystem::path clientIdFile;
    // WOFF2 bytes of the launcher's serif face for the return page (must
    // outlive the link); may be empty.
    std::span<const unsigned char> serifFont;
    // Unix seconds now.
    std::function<std::int64_t()> clock;
};

inline constexpr std::string_view kSpotifyPermission = "launcher.spotify";
inline constexpr std::string_view kSpotifyScope =
    "user-read-playback-state user-modify-playback-state user-read-currently-playing user-read-email";

// The message when no client id is available.
[[nodiscard]] std::string spotifyNotConfiguredText();

// The trimmed "client_id" of the file; empty when the file is missing,
// unreadable or not such a JSON object.
[[nodiscard]] std::string readSpotifyClientId(const std::filesystem::path& file);

// The page loads images only from the launcher's own origin: album art is
// served under this path, with the art's URL in the query parameter "u".
inline constexpr std::string_view kAlbumArtPath = "/_halvo/album-art";

struct AlbumArt {
    std::string contentType;  // sniffed from the bytes: "image/jpeg", "image/png", ...
    std::string bytes;
};

class Spotify {
public:
    // Every reference must outlive this object. `currentUser` gives the user
    // as last confirmed by the service (the permission check never asks the
    // service again).
    Spotify(HttpTransport& transport, ConfigStore& config, HostSlot& host, std::function<User()> currentUser,
            BrowserOpener openBrowser, SpotifyEndpoints endpoints, SpotifyOptions options = {});
    // Shuts a running listener down and stops the timer.
    ~Spotify();
    Spotify(const Spotify&) = delete;
    Spotify& operator=(const Spotify&) = delete;

    // Bound methods. Without "launcher.spotify" every one but SpotifyStatus
    // and SpotifyDisconnect fails with "restricted" (SpotifyStartAuth with
    // "Spotify integration requires the launcher.spotify permission."), and
    // SpotifyStatus reports only Restricted.
    halvo::SpotifyStatus SpotifyStatus();
    // Opens the approval page after starting the loopback listener (a
    // listener of an earlier attempt is shut down first). Errors: the
    // not-configured text, the random source's failure, "spotify loopback
    // listener: listen on 127.0.0.1:%d: …", "couldn't open browser: %w".
    Result<void> SpotifyStartAuth();
    Result<SpotifyTrack> SpotifyNowPlaying();
    Result<void> SpotifyPlayPause();
    Result<void> SpotifyNext();
    Result<void> SpotifyPrev();
    // Forgets both tokens, the expiry and the display name. Nothing is sent.
    void SpotifyDisconnect();

    // The access token to use, refreshed first when it expires within 30
    // seconds. Errors: "not connected", "no refresh token — reconnect
    // Spotify", "Spotify client_id missing", "refresh: %w", "Spotify refresh
    // rejected — reconnect (HTTP %d)" (both tokens and the expiry are
    // cleared, the display name stays), "parse refresh: %w".
    [[nodiscard]] Result<std::string> spotifyEnsureToken();

    // The image behind an album art URL that SpotifyNowPlaying handed out
    // lately (no other URL is fetched, so this is no open proxy). Errors:
    // "unknown album art" (marked missingFile), "image unavailable".
    [[nodiscard]] Result<AlbumArt> albumArt(std::string_view url);

    // The port of the running listener; 0 when none runs (tests).
    [[nodiscard]] int listenerPort() const;

private:
    struct Attempt;

    [[nodiscard]] bool permitted() const;
    [[nodiscard]] std::string clientId() const;
    [[nodiscard]] std::int64_t now() const;

    // The callback of one attempt, on the listener's thread. Only one that
    // carries the attempt's state ends the attempt (closeDelay later).
    std::string handleCallback(const Attempt& attempt, const QueryPairs& query, const std::string& redirectURI);
    [[nodiscard]] Result<SpotifyTokenReply> exchangeCode(const Attempt& attempt, const std::string& code,
                                                         const std::string& redirectURI);
    [[nodiscard]] std::string fetchDisplayName(const std::string& accessToken);
    void tell(const std::string& event, const std::string& payload);
    // Marks the attempt `generation` ended; true only for the first call
    // for it (the caller then tells the page how it ended).
    bool endAttempt(std::uint64_t generation);

    // GET "/v1/me/player" with a fresh token.
    [[nodiscard]] Result<SpotifyTrack> playerState();
    // PUT or POST an empty body to "/v1/me/player/<action>".
    [[nodiscard]] Result<void> control(std::string_view method, std::string_view action);
    [[nodiscard]] Result<HttpResponse> webAPI(std::string_view method, std::string_view path,
                                              const std::string& token, std::chrono::milliseconds timeout);
    [[nodiscard]] Result<HttpResponse> postForm(const std::vector<std::pair<std::string, std::string>>& form);

    // Shuts the listener of `generation` down at `when` (0: whichever is
    // current). Caller holds no lock but may hold the Spotify lock.
    void scheduleShutdown(std::uint64_t generation, std::chrono::steady_clock::time_point when);
    void timerLoop(std::stop_token stop);
    // Caller holds the Spotify lock.
    void shutdownListenerLocked();

    HttpTransport& transport_;
    ConfigStore& config_;
    HostSlot& host_;
    std::function<User()> currentUser_;
    BrowserOpener openBrowser_;
    SpotifyEndpoints endpoints_;
    SpotifyOptions options_;

    // The Spotify lock: the pending attempt and its listener.
    mutable std::mutex authMu_;
    std::unique_ptr<CallbackListener> listener_;
    std::uint64_t generation_ = 0;
    // The newest attempt whose end the page has been told of (a callback
    // with its state, its listener failing, or its watchdog): each attempt
    // ends with at most one event, so the page's wait always ends once.
    std::atomic<std::uint64_t> endedGeneration_{0};

    // Album art URLs handed out lately, newest last.
    std::mutex artMu_;
    std::vector<std::string> recentArt_;

    // The one pending shutdown deadline (the watchdog, or the shorter one
    // after a callback). Lock order: the Spotify lock, then this one.
    std::mutex timerMu_;
    std::condition_variable_any timerCv_;
    std::uint64_t timerGeneration_ = 0;
    std::chrono::steady_clock::time_point timerDeadline_{};
    bool timerArmed_ = false;
    std::jthread timer_;
};

}  // namespace halvo
