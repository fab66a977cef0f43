/*
 * Links the player's Spotify account and controls playback through the Web API. A sign-in starts a
 * loopback listener and opens the browser; the callback, on a listener thread, trades the code for
 * tokens, stores them in the config and tells the page. Player calls take their token from the
 * config, refreshed first when it is close to expiry. A timer thread closes the listener, soon
 * after a matching callback or when none came in time. Sign-ins are numbered, so a late timer or
 * callback can be told from the newest attempt. authMu_ guards the listener, timerMu_ the deadline
 * and artMu_ the recent covers.
 */
#include "music/spotify.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/json_parse.hpp"
#include "base/log.hpp"
#include "base/mime_sniff.hpp"
#include "base/strings.hpp"
#include "halvo/build_settings.hpp"
#include "music/callback_listener.hpp"
#include "music/pkce.hpp"
#include "music/return_page.hpp"
#include "platform/posix_file.hpp"
#include "platform/secret_bytes.hpp"
#include "state/config.hpp"
#include "state/paths.hpp"

namespace halvo {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kTokenTimeout = 10s;
constexpr std::chrono::milliseconds kPlayerTimeout = 8s;
constexpr std::chrono::milliseconds kProfileTimeout = 5s;
// Token replies (and the text of a failed one) are read up to 1 MiB; the
// Web API's failures are quoted up to 4096 bytes.
constexpr std::int64_t kTokenReplyLimit = 1048576;
constexpr std::int64_t kPlayerReplyLimit = 1048576;
constexpr std::int64_t kErrorQuoteLimit = 4096;
constexpr std::size_t kClientIdFileLimit = 64 * 1024;
constexpr std::int64_t kAlbumArtLimit = 4 * 1048576;
constexpr std::size_t kRecentArt = 16;
// An access token is refreshed when it expires within this many seconds.
constexpr std::int64_t kExpiryMargin = 30;

constexpr std::string_view kRestricted = "restricted";
constexpr std::string_view kStartRestricted = "Spotify integration requires the launcher.spotify permission.";
constexpr std::string_view kDeveloperSite = "developer.spotify.com";
// What the page hears when the watchdog closes a listener no callback of
// its attempt reached: the browser never came back.
constexpr std::string_view kSignInExpired = "no answer from Spotify in time — try again.";

// The stored connection, copied out in one config read, so the refresh request runs outside the
// config and its refresh token can be compared with the stored one afterwards.
struct Conn {
    std::string access;
    std::string refresh;
    std::int64_t expiresAt = 0;
};

// Equal texts, compared without an early exit.
bool sameSecret(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp needs equal lengths, so the sizes are compared first. That reveals the length
    // alone, which for a state is fixed.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Keys and values are both escaped, so a "&" or "=" inside a value cannot split a pair. The same
// encoding serves as the query of the authorisation URL.
std::string formBody(const std::vector<std::pair<std::string, std::string>>& form) {
    std::string out;
    for (const auto& [key, value] : form) {
        if (!out.empty()) out += '&';
        out += queryEscape(key) + "=" + queryEscape(value);
    }
    return out;
}

// "HTTP %d: %s" with up to 4096 bytes of the reply.
Error webAPIError(const HttpResponse& response) {
    return Error{fmt::format("HTTP {}: {}", response.status, cutUtf8(response.body, kErrorQuoteLimit))};
}

// A base that starts with `from` continues from `to` instead.
std::string rebased(std::string base, std::string_view from, std::string_view to) {
    // The match must end at a slash or at the end of the base: with `from` "a.b", "a.b/x" is moved
    // but "a.bc" is not.
    if (!from.empty() && base.starts_with(from) && (base.size() == from.size() || base[from.size()] == '/'))
        return std::string(to) + base.substr(from.size());
    return base;
}

}  // namespace

// What a callback needs from the sign-in that opened it. The client ID is kept here so that the
// code is exchanged under the ID it was issued for, even if the file changes in between.
struct Spotify::Attempt {
    std::uint64_t generation = 0;
    std::string clientId;
    std::string verifier;
    std::string state;
};

SpotifyEndpoints SpotifyEndpoints::fromBuildSettings(const ServiceEndpoints& service) {
    // Bases that were built to point at the service's host follow the service base used at run
    // time; others stay as built.
    const std::string buildService = "https://" + std::string(build::kServiceHost);
    return SpotifyEndpoints{
        .accountsBase = rebased(std::string(build::kSpotifyAccountsBase), buildService, service.serviceBase),
        .apiBase = rebased(std::string(build::kSpotifyAPIBase), buildService, service.serviceBase),
    };
}

std::string spotifyNotConfiguredText() {
    return fmt::format(
        "Spotify Client ID is not configured. Register an app at {} and drop the Client ID into "
        "~/Halvo/spotify.json as {{\"client_id\":\"…\"}}.",
        kDeveloperSite);
}

// An absent or unreadable file, a document that is not an object and a member that is not a string
// all give an empty text, which callers treat as "not configured".
std::string readSpotifyClientId(const std::filesystem::path& file) {
    auto bytes = readFileIfExists(file, kClientIdFileLimit);
    if (!bytes || !*bytes) return {};
    Json doc = parseBoundedJson(std::string_view(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size()));
    if (!doc.is_object()) return {};
    auto it = doc.find("client_id");
    if (it == doc.end() || !it->is_string()) return {};
    return std::string(trim(it->get_ref<const std::string&>()));
}

Spotify::Spotify(HttpTransport& transport, ConfigStore& config, HostSlot& host, std::function<User()> currentUser,
                 BrowserOpener openBrowser, SpotifyEndpoints endpoints, SpotifyOptions options)
    : transport_(transport),
      config_(config),
      host_(host),
      currentUser_(std::move(currentUser)),
      openBrowser_(std::move(openBrowser)),
      endpoints_(std::move(endpoints)),
      options_(std::move(options)) {
    // Started in the constructor's body, when the members initialised above, which the loop uses,
    // are ready.
    timer_ = std::jthread([this](std::stop_token stop) { timerLoop(std::move(stop)); });
}

Spotify::~Spotify() {
    // The timer thread may be waiting for authMu_, so it is joined before the lock is taken;
    // joining under the lock could deadlock. A callback still running can set a deadline
    // afterwards, but no thread acts on it, and the listener is closed here.
    timer_.request_stop();
    if (timer_.joinable()) timer_.join();
    std::lock_guard lock(authMu_);
    shutdownListenerLocked();
}

// ---- helpers ---------------------------------------------------------------

bool Spotify::permitted() const {
    // Without a source for the user nothing is permitted. The user is asked for anew on each call,
    // so a changed permission counts from the next call on.
    if (!currentUser_) return false;
    const User user = currentUser_();
    return std::ranges::find(user.Permissions, kSpotifyPermission) != user.Permissions.end();
}

std::string Spotify::clientId() const {
    // Read from disk on each call, so a file added while the launcher runs is found without a
    // restart.
    return readSpotifyClientId(options_.clientIdFile.empty() ? spotifyConfigPath() : options_.clientIdFile);
}

std::int64_t Spotify::now() const {
    if (options_.clock) return options_.clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void Spotify::tell(const std::string& event, const std::string& payload) {
    if (Host* host = host_.get()) host->emit(event, Json(payload));
}

// Claims the end of an attempt, so that it is reported once. The caller that raises
// endedGeneration_ gets true; a later one for the same or an older attempt gets false. With 2
// stored, endAttempt(3) stores 3 and returns true, and a second endAttempt(3) returns false. A
// failed exchange reloads `ended`, so the loop compares again.
bool Spotify::endAttempt(std::uint64_t generation) {
    std::uint64_t ended = endedGeneration_.load();
    while (ended < generation)
        if (endedGeneration_.compare_exchange_weak(ended, generation)) return true;
    return false;
}

int Spotify::listenerPort() const {
    std::lock_guard lock(authMu_);
    return listener_ ? listener_->port() : 0;
}

// ---- status and sign-in ----------------------------------------------------

halvo::SpotifyStatus Spotify::SpotifyStatus() {
    halvo::SpotifyStatus status;
    if (!permitted()) {
        // Restricted is reported by itself: neither the config nor the client ID file is read.
        status.Restricted = true;
        return status;
    }
    config_.read([&status](const LauncherConfig& c) {
        // Both tokens are required, because an access token without a refresh token cannot be
        // renewed once it expires.
        status.Connected = !c.SpotifyAccessToken.empty() && !c.SpotifyRefreshToken.empty();
        status.DisplayName = c.SpotifyDisplayName;
    });
    status.Configured = !clientId().empty();
    return status;
}

// The permission and the client ID are checked before the lock, so a call refused there leaves a
// running sign-in alone. From the lock on, the earlier attempt is given up, even if a later step
// fails.
Result<void> Spotify::SpotifyStartAuth() {
    if (!permitted()) return fail(std::string(kStartRestricted));
    std::string id = clientId();
    if (id.empty()) return fail(spotifyNotConfiguredText());

    std::lock_guard lock(authMu_);
    // Waits for a callback in progress and frees the port, which the new listener may need to bind
    // again.
    shutdownListenerLocked();

    PkceSecrets secrets = HALVO_TRY(newPkceSecrets());
    auto attempt = std::make_shared<Attempt>();
    // Changed under authMu_, where the timer thread compares it before it closes a listener.
    attempt->generation = ++generation_;
    attempt->clientId = id;
    attempt->verifier = std::move(secrets.verifier);
    // Copied, because the URL below sends the state as well. The verifier is moved: the URL
    // carries its challenge, and the verifier itself goes out with the code exchange.
    attempt->state = secrets.state;

    // Started before the browser opens: the URL needs the bound port, and the redirect must find
    // someone listening. The handler shares ownership of the attempt, so its secrets live as long
    // as a callback can use them.
    auto listener = CallbackListener::start(
        options_.listenerPort,
        [this, attempt](const QueryPairs& query, const std::string& redirectURI) {
            return handleCallback(*attempt, query, redirectURI);
        },
        [this, generation = attempt->generation](const Error& failure) {
            const std::string text = "spotify loopback listener: " + failure.message;
            logLine(text);
            // No callback can arrive any more: the page stops waiting.
            if (endAttempt(generation)) tell("spotify:auth-error", text);
        });
    if (!listener) {
        logLine("spotify loopback listener: " + listener.error().message);
        return failWrapped("spotify loopback listener", listener.error());
    }

    // The redirect URI must be the same here and in the code exchange; the callback rebuilds it
    // from the port its connection arrived on.
    const std::string url = endpoints_.accountsBase + "/authorize?" +
                            formBody({{"client_id", id},
                                      {"response_type", "code"},
                                      {"redirect_uri", (*listener)->redirectURI()},
                                      {"scope", std::string(kSpotifyScope)},
                                      {"state", secrets.state},
                                      {"code_challenge_method", "S256"},
                                      {"code_challenge", secrets.challenge}});
    // A missing opener counts as a failure to open. The listener is still local at this point, so
    // it is closed here and no deadline is set.
    if (auto opened = openBrowser_ ? openBrowser_(url) : Result<void>(fail("no browser")); !opened) {
        (*listener)->shutdown();
        return failWrapped("couldn't open browser", opened.error());
    }
    // A fast callback may already have asked for the listener to be closed. The timer needs
    // authMu_ for that, so it waits until the listener is stored and this call returns.
    listener_ = std::move(*listener);
    // The watchdog for a browser that does not come back. An earlier deadline still pending from a
    // fast callback stays in force.
    scheduleShutdown(attempt->generation, std::chrono::steady_clock::now() + options_.authWindow);
    return {};
}

// Runs on the listener's connection thread and returns the HTML for the browser. Each way out also
// sends the launcher's page one event. It must not take authMu_: a thread closing the listener
// holds that lock while it waits for this handler.
std::string Spotify::handleCallback(const Attempt& attempt, const QueryPairs& query, const std::string& redirectURI) {
    // A missing parameter reads as empty, so the checks below treat absent and empty alike.
    auto param = [&query](std::string_view key) { return firstQueryValue(query, key).value_or(std::string()); };
    const std::string error = param("error");
    const std::string state = param("state");
    const std::string code = param("code");

    // A callback that carries this attempt's state ends the sign-in, however
    // it ends: the listener closes shortly after answering. One without it
    // did not come from Spotify's redirect for this attempt (a stray or
    // forged request) and is answered, but the right one may still arrive,
    // until the watchdog.
    struct CloseSoon {
        Spotify& self;
        std::uint64_t generation;
        bool armed;
        // Runs on every return, so the closing delay counts from the end of the work, not from the
        // callback's arrival, and a slow token exchange does not use it up.
        ~CloseSoon() {
            if (armed) self.scheduleShutdown(generation, std::chrono::steady_clock::now() + self.options_.closeDelay);
        }
    } closeSoon{*this, attempt.generation, !state.empty() && sameSecret(state, attempt.state)};
    // This callback's event (below) is the attempt's end; the watchdog then
    // has nothing more to say.
    if (closeSoon.armed) endAttempt(attempt.generation);

    // The launcher's page and the browser's card show the same message; the card escapes it.
    auto failed = [this](const std::string& message) {
        tell("spotify:auth-error", message);
        return spotifyReturnPage(SpotifyOutcome::Failed, message, options_.serifFont);
    };
    if (!error.empty()) return failed("Spotify returned: " + error);
    if (state.empty() || !sameSecret(state, attempt.state)) return failed("State mismatch — try again.");
    if (code.empty()) return failed("No authorization code returned.");

    auto tokens = exchangeCode(attempt, code, redirectURI);
    if (!tokens) return failed(tokens.error().message);

    // The name is a nicety: when it cannot be fetched the sign-in still succeeds and the stored
    // name is kept.
    const std::string displayName = fetchDisplayName(tokens->AccessToken);
    const std::int64_t expiresAt = spotifyExpiresAt(now(), tokens->ExpiresIn);
    std::string stored;
    config_.update([&](LauncherConfig& c) {
        setSpotifyTokens(c, tokens->AccessToken, tokens->RefreshToken);
        c.SpotifyExpiresAt = expiresAt;
        if (!displayName.empty()) c.SpotifyDisplayName = displayName;
        // Taken inside the update, so the event carries the name the config now holds, including
        // one kept from before.
        stored = c.SpotifyDisplayName;
    });
    // Wiped after the update, which still reads them.
    cleanseString(tokens->AccessToken);
    cleanseString(tokens->RefreshToken);
    tell("spotify:connected", stored);
    return spotifyReturnPage(SpotifyOutcome::Connected, {}, options_.serifFont);
}

Result<SpotifyTokenReply> Spotify::exchangeCode(const Attempt& attempt, const std::string& code,
                                                const std::string& redirectURI) {
    // The client ID and the verifier come from the attempt, not from current settings: the server
    // hashes the verifier and compares it with the challenge sent in the authorisation URL.
    auto response = postForm({{"client_id", attempt.clientId},
                              {"grant_type", "authorization_code"},
                              {"code", code},
                              {"redirect_uri", redirectURI},
                              {"code_verifier", attempt.verifier}});
    if (!response) return failWrapped("token request", response.error());
    if (response->status >= 400)
        return fail(fmt::format("Spotify token exchange failed: HTTP {} {}", response->status,
                                cutUtf8(response->body, kTokenReplyLimit)));
    auto body = readBoundedBody(*response, kTokenReplyLimit);
    if (!body) return failWrapped("token request", body.error());
    auto tokens = decodeSpotifyTokens(*body);
    // Wiped before the result is checked, so a reply that fails to parse is cleared too.
    cleanseString(*body);
    if (!tokens) return failWrapped("parse token response", tokens.error());
    // A reply without an access token would store a connection that cannot
    // be used, and tell the page it worked.
    if (tokens->AccessToken.empty()) return fail("parse token response: no access_token in the reply");
    return tokens;
}

std::string Spotify::fetchDisplayName(const std::string& accessToken) {
    auto response = webAPI("GET", "/me", accessToken, kProfileTimeout);
    // Every failure, including a reply cut off while reading, gives an empty name instead of an
    // error.
    if (!response || response->status != 200 || response->readError) return {};
    return decodeDisplayName(response->body);
}

// Forgets the connection locally and sends Spotify nothing. No permission is needed, so a player
// who has lost it can still disconnect.
void Spotify::SpotifyDisconnect() {
    config_.update([](LauncherConfig& c) {
        setSpotifyTokens(c, {}, {});
        c.SpotifyExpiresAt = 0;
        c.SpotifyDisplayName.clear();
    });
}

// ---- tokens ----------------------------------------------------------------

Result<std::string> Spotify::spotifyEnsureToken() {
    Conn conn = config_.read([](const LauncherConfig& c) {
        return Conn{c.SpotifyAccessToken, c.SpotifyRefreshToken, c.SpotifyExpiresAt};
    });
    if (conn.access.empty()) return fail("not connected");
    // With the margin of 30 and an expiry of 1000, the stored token is used up to second 969 and
    // refreshed from 970 on, so it does not run out on its way to Spotify.
    if (now() + kExpiryMargin < conn.expiresAt) return conn.access;
    if (conn.refresh.empty()) return fail("no refresh token — reconnect Spotify");
    std::string id = clientId();
    if (id.empty()) return fail("Spotify client_id missing");

    auto response = postForm({{"client_id", id}, {"grant_type", "refresh_token"}, {"refresh_token", conn.refresh}});
    if (!response) return failWrapped("refresh", response.error());
    if (response->status >= 400) {
        config_.update([&conn](LauncherConfig& c) {
            // A connection made meanwhile (another refresh, a new sign-in)
            // is not ours to drop.
            if (c.SpotifyRefreshToken != conn.refresh) return;
            setSpotifyTokens(c, {}, {});
            c.SpotifyExpiresAt = 0;
        });
        return fail(fmt::format("Spotify refresh rejected — reconnect (HTTP {})", response->status));
    }
    auto body = readBoundedBody(*response, kTokenReplyLimit);
    if (!body) return failWrapped("refresh", body.error());
    auto tokens = decodeSpotifyTokens(*body);
    cleanseString(*body);
    if (!tokens) return failWrapped("parse refresh", tokens.error());
    if (tokens->AccessToken.empty()) return fail("parse refresh: no access_token in the reply");

    const std::int64_t expiresAt = spotifyExpiresAt(now(), tokens->ExpiresIn);
    config_.update([&](LauncherConfig& c) {
        // A refresh reply may leave out the refresh token, which means the old one stays valid;
        // storing the empty text would end the connection at the next expiry.
        setSpotifyTokens(c, tokens->AccessToken,
                         tokens->RefreshToken.empty() ? c.SpotifyRefreshToken : tokens->RefreshToken);
        c.SpotifyExpiresAt = expiresAt;
    });
    cleanseString(tokens->RefreshToken);
    cleanseString(conn.refresh);
    // Moved out rather than wiped, since it is the result; the caller wipes its copy after use.
    return std::move(tokens->AccessToken);
}

// ---- player ----------------------------------------------------------------

Result<HttpResponse> Spotify::postForm(const std::vector<std::pair<std::string, std::string>>& form) {
    // Used for both the code exchange and the refresh. An HTTP error status comes back as a
    // response, for the caller to word.
    HttpRequest request;
    request.method = "POST";
    request.url = endpoints_.accountsBase + "/api/token";
    request.headers.add("Content-Type", "application/x-www-form-urlencoded");
    request.body = formBody(form);
    request.timeout = kTokenTimeout;
    request.bodyLimit = kTokenReplyLimit;
    auto response = transport_.roundTrip(request);
    // The form holds a code and verifier or a refresh token, so it is wiped whether or not the
    // request succeeded.
    cleanseString(request.body);
    return response;
}

Result<HttpResponse> Spotify::webAPI(std::string_view method, std::string_view path, const std::string& token,
                                     std::chrono::milliseconds timeout) {
    // `path` is appended after "/v1" as it is, so it must start with a slash. Error statuses are
    // left to the caller.
    HttpRequest request;
    request.method = std::string(method);
    request.url = endpoints_.apiBase + "/v1" + std::string(path);
    request.headers.add("Authorization", "Bearer " + token);
    // The control requests have no body; an explicit zero length keeps servers that insist on one
    // from answering 411.
    if (method != "GET") request.headers.add("Content-Length", "0");
    request.timeout = timeout;
    request.bodyLimit = kPlayerReplyLimit;
    request.errorBodyLimit = kErrorQuoteLimit;
    return transport_.roundTrip(request);
}

// An idle player is a default track, not an error. The permission is not checked here; the bound
// methods do that first.
Result<SpotifyTrack> Spotify::playerState() {
    std::string token = HALVO_TRY(spotifyEnsureToken());
    HttpResponse response = HALVO_TRY(webAPI("GET", "/me/player", token, kPlayerTimeout));
    cleanseString(token);
    if (response.status == 204) return SpotifyTrack{};
    if (response.status >= 400) return std::unexpected(webAPIError(response));
    auto body = HALVO_TRY(readBoundedBody(response, kPlayerReplyLimit));
    // A reply without a body means nothing is playing, as 204 does.
    if (trim(body).empty()) return SpotifyTrack{};
    auto track = decodePlayerState(body);
    if (!track) return failWrapped("parse player state", track.error());
    return track;
}

// Sends one player command: "PUT" with "pause" goes to /v1/me/player/pause. Like playerState, it
// relies on the caller's permission check.
Result<void> Spotify::control(std::string_view method, std::string_view action) {
    std::string token = HALVO_TRY(spotifyEnsureToken());
    HttpResponse response = HALVO_TRY(webAPI(method, "/me/player/" + std::string(action), token, kPlayerTimeout));
    cleanseString(token);
    if (response.status >= 400) return std::unexpected(webAPIError(response));
    return {};
}

Result<SpotifyTrack> Spotify::SpotifyNowPlaying() {
    if (!permitted()) return fail(std::string(kRestricted));
    SpotifyTrack track = HALVO_TRY(playerState());
    // Remembers the cover's address, because albumArt refuses addresses that are not in this list.
    if (!track.AlbumArtURL.empty()) {
        std::lock_guard lock(artMu_);
        // Erasing before appending moves a repeated cover to the end, so the list has no
        // duplicates and its front is the least recently seen. A 17th different cover pushes out
        // that front one.
        std::erase(recentArt_, track.AlbumArtURL);
        recentArt_.push_back(track.AlbumArtURL);
        if (recentArt_.size() > kRecentArt) recentArt_.erase(recentArt_.begin());
    }
    return track;
}

// Fetches a cover for the page. Restricting it to recently reported addresses keeps the page from
// having the launcher fetch whatever it names. The lock covers the lookup alone, so a slow
// download does not hold up SpotifyNowPlaying.
Result<AlbumArt> Spotify::albumArt(std::string_view url) {
    {
        std::lock_guard lock(artMu_);
        if (std::ranges::find(recentArt_, url) == recentArt_.end()) {
            Error unknown{"unknown album art"};
            // Set for an unknown address and not for a failed download, so the caller can tell the
            // two apart.
            unknown.missingFile = true;
            return std::unexpected(unknown);
        }
    }
    HttpRequest request;
    request.url = std::string(url);
    request.timeout = kPlayerTimeout;
    request.bodyLimit = kAlbumArtLimit;
    request.redirects = RedirectPolicy::Follow;
    // The image URL comes from Spotify's reply; where a redirect from there
    // leads is not ours to trust. It may not take the launcher off TLS nor at
    // the player's own machine or network.
    request.redirectTargets = RedirectTargets::PublicHttpsOnly;
    auto response = transport_.roundTrip(request);
    // A body cut off while reading or above 4 MiB is refused as a whole, so no partial picture is
    // returned.
    if (!response || response->status != 200 || response->readError ||
        response->body.size() > static_cast<std::size_t>(kAlbumArtLimit))
        return fail("image unavailable");
    // The type comes from the bytes themselves, not from the server's header; bytes not recognised
    // as an image are refused.
    std::string_view type = sniffImageType(response->body);
    if (type.empty()) return fail("image unavailable");
    return AlbumArt{std::string(type), std::move(response->body)};
}

Result<void> Spotify::SpotifyPlayPause() {
    if (!permitted()) return fail(std::string(kRestricted));
    // Two requests: the state is read first and the opposite command sent, so a change made on
    // another device in between can be undone by it.
    SpotifyTrack track = HALVO_TRY(playerState());
    return track.IsPlaying ? control("PUT", "pause") : control("PUT", "play");
}

Result<void> Spotify::SpotifyNext() {
    if (!permitted()) return fail(std::string(kRestricted));
    return control("POST", "next");
}

Result<void> Spotify::SpotifyPrev() {
    if (!permitted()) return fail(std::string(kRestricted));
    return control("POST", "previous");
}

// ---- listener lifetime -----------------------------------------------------

void Spotify::shutdownListenerLocked() {
    // The caller holds authMu_. shutdown() waits for running handlers, so nothing a handler calls
    // may take that lock. Without a listener this does nothing.
    if (!listener_) return;
    listener_->shutdown();
    listener_.reset();
}

// Sets the one deadline that timerLoop waits for. It takes timerMu_ and not authMu_, so a callback
// can call it while another thread holds authMu_ and waits for that callback.
void Spotify::scheduleShutdown(std::uint64_t generation, std::chrono::steady_clock::time_point when) {
    {
        std::lock_guard lock(timerMu_);
        // A newer attempt's deadline is not replaced by an older one's, and
        // a later deadline of the same attempt never postpones an earlier.
        if (generation < timerGeneration_) return;
        // With the watchdog at 300 s, a callback asking for 22 s brings the deadline forward;
        // asked in the reverse order, 22 s stays. A deadline that has already fired is no longer
        // armed and does not count.
        if (generation == timerGeneration_ && timerArmed_ && timerDeadline_ <= when) return;
        timerGeneration_ = generation;
        timerDeadline_ = when;
        timerArmed_ = true;
    }
    timerCv_.notify_all();
}

// Holds timerMu_ except while it sleeps or acts on a deadline that has passed.
void Spotify::timerLoop(std::stop_token stop) {
    std::unique_lock lock(timerMu_);
    while (!stop.stop_requested()) {
        if (!timerArmed_) {
            // Also returns when a stop is requested, so the loop condition is checked again before
            // anything else.
            timerCv_.wait(lock, stop, [this] { return timerArmed_; });
            continue;
        }
        // Copies to compare against: a reschedule during the sleep makes them differ and wakes the
        // wait.
        const auto deadline = timerDeadline_;
        const auto generation = timerGeneration_;
        bool changed = timerCv_.wait_until(lock, stop, deadline, [&] {
            return !timerArmed_ || timerDeadline_ != deadline || timerGeneration_ != generation;
        });
        // `changed` means a new deadline was set, so the wait starts over with it. False without a
        // stop means that this deadline has passed.
        if (changed || stop.stop_requested()) continue;
        // Disarmed before the lock is released: a deadline set while the listener is being closed
        // stays armed for the next round.
        timerArmed_ = false;
        // SpotifyStartAuth takes timerMu_ while it holds authMu_; taking authMu_ here with
        // timerMu_ still held would reverse that order and could deadlock.
        lock.unlock();
        bool expired = false;
        {
            // Only the attempt this deadline belongs to: a newer one keeps
            // its listener.
            std::lock_guard auth(authMu_);
            if (generation_ == generation && listener_) {
                shutdownListenerLocked();
                // False when a matching callback has already claimed the attempt: the listener is
                // then closed without a second event.
                expired = endAttempt(generation);
            }
        }
        // The watchdog closed a listener that no callback of its attempt
        // reached: the page is still waiting and learns it can try again.
        if (expired) tell("spotify:auth-error", std::string(kSignInExpired));
        // Taken again after the event is sent, because the waits above need the lock held.
        lock.lock();
    }
}

}  // namespace halvo
