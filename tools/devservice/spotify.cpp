// The Spotify stand-in: the accounts service's approval page and token
// endpoint, the Web API's profile, player state and controls, and their
// test control (see spotify.hpp and README.md).
#include "spotify.hpp"

#include <algorithm>

#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <regex>

#include "api.hpp"
#include "crypto.hpp"
#include "images.hpp"

namespace halvo::devservice {

namespace {

using httplib::Request;
using httplib::Response;
using namespace std::chrono_literals;

// Counts from the approval; the token endpoint compares it when the code is redeemed.
constexpr auto kCodeLifetime = 10min;

// `from` and `to` are the two colours handed to gradientPng, so covers are drawn on request and no
// image files are needed.
struct Album {
    const char* name;
    Rgb from;
    Rgb to;
};

// The pointers refer to string literals, so copying a Track is fine and nothing has to be freed.
struct Track {
    const char* id;
    const char* name;
    std::vector<const char*> artists;
    Album album;
    std::int64_t durationMs;
};

// Built on the first call and shared from then on. SpotifyWorld's `track` is an index into it and
// is used without a bounds check, so whoever sets it must keep it in range. Adding a track also
// means widening the [0-2] in the image route and the error text of the player control.
const std::array<Track, 3>& playlist() {
    static const std::array<Track, 3> tracks{{
        {"4hAlvoDevTrack000000001", "Lanterns over Varrow", {"The Tidewardens"}, {"Harbour Lights", {40, 24, 80}, {212, 163, 74}}, 214'000},
        {"4hAlvoDevTrack000000002", "Gold & Ember", {"Mira Solen", "Quiet Forge"}, {"Forge Songs", {120, 30, 20}, {240, 200, 120}}, 187'000},
        {"4hAlvoDevTrack000000003", "Night Market <Live>", {"Orchard Road"}, {"Live at the Keep", {10, 60, 70}, {160, 230, 210}}, 251'000},
    }};
    return tracks;
}

// Keeps the unreserved characters of URLs and writes every other byte as % and two hex digits: "a
// b" becomes "a%20b".
std::string urlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a negative char would make the shift below yield an index outside
    // kHex. Byte 0xC3 gives 12 and 3, so "%C3".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// The S256 transform of PKCE: the token endpoint applies it to the verifier and compares the
// result with the challenge from the authorisation request. The result has 43 characters: ten
// groups of three bytes give 40, and the two bytes left over give 3.
std::string base64UrlSha256(std::string_view text) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= digest.size(); i += 3) {
        // Packs three bytes into 24 bits and reads them as four 6-bit indexes. For example 4D 61
        // 6E (hex) gives 19, 22, 5 and 46, which is "TWFu".
        std::uint32_t n = (digest[i] << 16) | (digest[i + 1] << 8) | digest[i + 2];
        for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> shift) & 63]);
    }
    // 32 bytes leave two: three characters, no padding.
    std::uint32_t n = (digest[i] << 16) | (digest[i + 1] << 8);
    // The 16 remaining bits split into 6, 6 and 4; the third character is filled up with two zero
    // bits.
    for (int shift : {18, 12, 6}) out.push_back(kAlphabet[(n >> shift) & 63]);
    return out;
}

bool validRedirect(const std::string& uri) {
    // Any port is accepted, because a desktop program listens on whichever one is free, but the
    // scheme, host and path are fixed. regex_match has to cover the whole string, so nothing may
    // follow the path.
    static const std::regex kLoopback(R"(http://127\.0\.0\.1:[0-9]{1,5}/spotify-callback)");
    return std::regex_match(uri, kLoopback);
}

// Form fields of a POST body ("application/x-www-form-urlencoded"), never
// the query string.
std::map<std::string, std::string> formOf(const Request& req) {
    std::map<std::string, std::string> out;
    // A prefix test, so a charset parameter after the type is accepted. Any other type gives an
    // empty form, which the handlers then refuse because the fields they require read as empty.
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) return out;
    httplib::Params params;
    httplib::detail::parse_query_text(req.body, params);
    // emplace keeps the first value when a key is repeated.
    for (auto& [key, value] : params) out.emplace(key, value);
    return out;
}

// A missing field and an empty one look the same to the caller.
std::string valueOf(const std::map<std::string, std::string>& form, const std::string& key) {
    auto it = form.find(key);
    return it == form.end() ? std::string() : it->second;
}

// "no-store" is there because some of these replies carry tokens, which must not end up in a
// cache.
void sendJson(Response& res, int status, const Json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(), "application/json");
}

// The token endpoint reports errors as flat OAuth fields with status 400, unlike the nested object
// that apiError builds for the Web API.
void tokenError(Response& res, const char* error, const char* description) {
    sendJson(res, 400, {{"error", error}, {"error_description", description}});
}

// The status appears both on the response and inside the error object. "reason" is left out unless
// the caller gives one.
void apiError(Response& res, int status, const std::string& message, const char* reason = nullptr) {
    Json error{{"status", status}, {"message", message}};
    if (reason) error["reason"] = reason;
    sendJson(res, status, {{"error", error}});
}

// The title is escaped here but `body` is inserted as markup, so callers have to escape any
// request value they put into it.
void page(Response& res, int status, const std::string& title, const std::string& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + markupEscape(title) +
                        "</title><style>body{font-family:sans-serif;background:#121212;color:#fff;display:flex;"
                        "justify-content:center;padding-top:60px}main{max-width:420px}button{font-size:16px;"
                        "padding:10px 22px;margin-right:12px;border-radius:20px;border:0}#spotifyApprove{background:"
                        "#1db954;color:#000}</style></head><body><main>" +
                        body + "</main></body></html>",
                    "text/html; charset=utf-8");
}

// The parameters of an authorisation request, checked as the accounts
// service checks them; the failure is the error page's sentence.
struct AuthRequest {
    // Both authorize handlers fill this by position, and all members are strings: reordering them
    // would still compile but mix up the values.
    std::string clientId, redirectUri, state, challenge, scope;
};

// Returns nothing when the request is acceptable. Both the approval page and its form handler call
// it, because the hidden fields come back from the browser and cannot be assumed unchanged. A
// failure is shown as a page and not redirected, as the redirect address itself may be what is
// wrong.
std::optional<std::string> checkAuthRequest(const AuthRequest& a, const std::string& responseType,
                                            const std::string& method) {
    if (a.clientId != kDevSpotifyClientId) return "INVALID_CLIENT: Invalid client";
    if (!validRedirect(a.redirectUri)) return "INVALID_CLIENT: Invalid redirect URI";
    if (responseType != "code") return "response_type must be code";
    if (method != "S256") return "code_challenge_method must be S256";
    // A SHA-256 digest has 256 bits; at 6 bits per character that takes 43 characters without
    // padding.
    if (a.challenge.size() != 43) return "code_challenge must be 43 characters of base64url";
    return std::nullopt;
}

// The position is not ticked forward by a timer: it is worked out from the last anchor, and time
// passes only while playing.
std::int64_t progressOf(const SpotifyWorld& w, TimePoint now) {
    std::int64_t position = w.positionMs;
    if (w.playback == SpotifyPlayback::playing)
        position += std::chrono::duration_cast<std::chrono::milliseconds>(now - w.positionAt).count();
    // A track that runs out starts over instead of moving on to the next. An anchor at 200,000 ms
    // plus 20 s of play on the 214,000 ms track gives 6,000 ms.
    return position % playlist()[w.track].durationMs;
}

// Moves the anchor of the position to `now`.
void settle(SpotifyWorld& w, TimePoint now) {
    // This has to come first, since progressOf still needs the old positionAt. For the same
    // reason, call settle before changing the playback or the track, or the elapsed time would be
    // counted under the new state.
    w.positionMs = progressOf(w, now);
    w.positionAt = now;
}

// `base` is the scheme and host the client used, so that the cover addresses lead back to this
// server.
Json playerJson(const SpotifyWorld& w, TimePoint now, const std::string& base) {
    const Track& t = playlist()[w.track];
    Json artists = Json::array();
    for (const char* name : t.artists) artists.push_back({{"name", name}, {"type", "artist"}});
    Json images = Json::array();
    const int sizes[] = {640, 300, 64};
    for (int i = 0; i < w.images && i < 3; ++i) {
        // A lone image has the middle size. So 1 gives just 300, 3 gives 640, 300 and 64, and 0
        // leaves the array empty.
        int size = w.images == 1 ? 300 : sizes[i];
        // The path has to match the image route's pattern, which reads the track index and the
        // size back out of it.
        images.push_back({{"url", base + "/spotify/images/" + std::to_string(w.track) + "-" + std::to_string(size) + ".png"},
                          {"height", size},
                          {"width", size}});
    }
    return {
        {"device", {{"id", "dev-speaker"}, {"is_active", true}, {"name", w.device}, {"type", "Speaker"}, {"volume_percent", w.volume}}},
        {"shuffle_state", false},
        {"repeat_state", "off"},
        {"timestamp", std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()},
        {"progress_ms", progressOf(w, now)},
        {"is_playing", w.playback == SpotifyPlayback::playing},
        {"currently_playing_type", "track"},
        {"item",
         {{"id", t.id},
          {"name", t.name},
          {"duration_ms", t.durationMs},
          {"external_urls", {{"spotify", std::string("https://open.spotify.com/track/") + t.id}}},
          {"artists", artists},
          {"album", {{"name", t.album.name}, {"images", images}}}}},
    };
}

std::string_view playbackName(SpotifyPlayback p) {
    // There is no default case, so compilers that check enum switches can point out a new state;
    // the return below the switch serves values outside the enum.
    switch (p) {
        case SpotifyPlayback::playing: return "playing";
        case SpotifyPlayback::paused: return "paused";
        case SpotifyPlayback::none: return "none";
    }
    return "none";
}

// Resolves the bearer token under the state lock and runs
// `fn(SpotifyWorld&, TimePoint now)`; 401 as the Web API answers otherwise.
template <class Fn>
void withListener(DevState& state, const Request& req, Response& res, Fn&& fn) {
    std::string token = bearerToken(req);
    state.with([&](ServiceData& data) {
        // Both this lookup and `fn` run inside the same `with` call, so the token cannot be
        // revoked between the check and the action.
        SpotifyWorld& w = spotifyWorld(data);
        auto it = w.accessTokens.find(token);
        if (token.empty() || it == w.accessTokens.end()) return apiError(res, 401, "Invalid access token");
        // A token is already expired at exactly expiresAt, so one issued with a lifetime of 0 is
        // refused at once. Expired tokens stay in the map, which keeps this message distinct from
        // the one for unknown tokens.
        if (it->second.expiresAt <= data.now()) return apiError(res, 401, "The access token expired");
        fn(w, data.now());
    });
}

}  // namespace

// Creates the state on first use, so it writes to `data` and has to be called under the state
// lock, as the handlers here do.
SpotifyWorld& spotifyWorld(ServiceData& data) {
    if (!data.spotify) {
        data.spotify = std::make_shared<SpotifyWorld>();
        // Without an anchor at the present, the first progressOf of a playing world would count
        // from the clock's starting point.
        data.spotify->positionAt = data.now();
    }
    return *data.spotify;
}

// The steps build on each other: the approval form stores a code, the token endpoint trades the
// code for an access and a refresh token, and the Web API handlers accept the access token. The
// test controls go on `service`, the rest on `routes`. The handlers keep a reference to `state`,
// which has to outlive both.
void registerSpotify(Routes& routes, httplib::Server& service, DevState& state) {
    // ---- accounts service ----
    routes.Get("/spotify/accounts/authorize", [](const Request& req, Response& res) {
        AuthRequest a{req.get_param_value("client_id"), req.get_param_value("redirect_uri"),
                      req.get_param_value("state"), req.get_param_value("code_challenge"), req.get_param_value("scope")};
        if (auto problem = checkAuthRequest(a, req.get_param_value("response_type"),
                                            req.get_param_value("code_challenge_method")))
            return page(res, 400, "Error", "<h1>Something went wrong</h1><p id=\"spotifyError\">" + markupEscape(*problem) + "</p>");
        // The request travels on in the form itself; nothing is stored on the server until the
        // user agrees.
        auto hidden = [](const char* name, const std::string& value) {
            return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + markupEscape(value) + "\">";
        };
        page(res, 200, "Authorize Halvo Launcher",
             "<h1>Halvo Launcher wants to connect to your account</h1>"
             "<p>Signed in as <b>Dev Listener</b>.</p><p>It asks for: <code id=\"spotifyScope\">" +
                 markupEscape(a.scope) +
                 "</code></p><form method=\"post\" action=\"/spotify/accounts/authorize\">" +
                 hidden("client_id", a.clientId) + hidden("redirect_uri", a.redirectUri) + hidden("state", a.state) +
                 hidden("code_challenge", a.challenge) + hidden("scope", a.scope) +
                 "<button id=\"spotifyApprove\" name=\"decision\" value=\"approve\">Agree</button>"
                 "<button id=\"spotifyDeny\" name=\"decision\" value=\"deny\">Cancel</button></form>");
    });

    routes.Post("/spotify/accounts/authorize", [&state](const Request& req, Response& res) {
        auto form = formOf(req);
        AuthRequest a{valueOf(form, "client_id"), valueOf(form, "redirect_uri"), valueOf(form, "state"),
                      valueOf(form, "code_challenge"), valueOf(form, "scope")};
        // The form does not carry these two parameters, as the approval page has already insisted
        // on exactly these values.
        if (auto problem = checkAuthRequest(a, "code", "S256"))
            return page(res, 400, "Error", "<h1>Something went wrong</h1><p id=\"spotifyError\">" + markupEscape(*problem) + "</p>");
        std::string target = a.redirectUri + "?";
        // Anything other than "approve", including a missing decision, counts as a refusal.
        if (valueOf(form, "decision") == "approve") {
            std::string code = randomHex(24);
            state.with([&](ServiceData& data) {
                // The client, redirect address and challenge are stored with the code so that the
                // token endpoint can hold the exchange to the request that was approved.
                spotifyWorld(data).codes[code] =
                    SpotifyCode{a.clientId, a.redirectUri, a.challenge, data.now() + kCodeLifetime};
            });
            target += "code=" + code;
        } else {
            target += "error=access_denied";
        }
        // The client compares `state` with what it sent, so it has to come back unchanged.
        // Encoding keeps a "&" inside it from starting a new parameter; the code is plain hex and
        // needs none.
        if (!a.state.empty()) target += "&state=" + urlEncode(a.state);
        res.status = 302;
        res.set_header("Location", target);
        res.set_header("Cache-Control", "no-store");
    });

    routes.Post("/spotify/accounts/api/token", [&state](const Request& req, Response& res) {
        auto form = formOf(req);
        const std::string grant = valueOf(form, "grant_type");
        const std::string clientId = valueOf(form, "client_id");
        // After this check anything that is not "authorization_code" is a refresh, which is what
        // the second half of the locked block relies on.
        if (grant != "authorization_code" && grant != "refresh_token")
            return tokenError(res, "unsupported_grant_type", "grant_type parameter is missing");
        if (clientId != kDevSpotifyClientId) return tokenError(res, "invalid_client", "Invalid client");
        // Looking up, spending and replacing a grant happen under one lock, so two requests cannot
        // both redeem the same code or refresh token.
        state.with([&](ServiceData& data) {
            SpotifyWorld& w = spotifyWorld(data);
            const TimePoint now = data.now();
            // Shared by both grants, and called only after the grant's checks have passed, so a
            // refused request leaves no access token behind.
            auto issueAccess = [&] {
                std::string access = "BQ" + randomHex(40);
                // The reply may claim any lifetime (a test sends absurd ones); the
                // grant itself is kept for at most a year, which the clock can hold.
                const std::int64_t lifetime = std::clamp<std::int64_t>(w.accessLifetimeS, 0, 366LL * 24 * 3600);
                // A negative configured lifetime becomes 0 here, giving a token that is expired
                // from the start, while "expires_in" in the reply still shows the configured
                // number.
                w.accessTokens[access] = SpotifyGrant{clientId, now + std::chrono::seconds(lifetime)};
                return access;
            };
            Json reply{{"token_type", "Bearer"},
                       {"scope", "user-read-playback-state user-modify-playback-state user-read-currently-playing "
                                 "user-read-email"},
                       {"expires_in", w.accessLifetimeS}};
            if (grant == "authorization_code") {
                auto it = w.codes.find(valueOf(form, "code"));
                if (it == w.codes.end()) return tokenError(res, "invalid_grant", "Invalid authorization code");
                // A copy, because the checks below still need the fields after the entry is
                // erased. A wrong verifier therefore costs the code, and the client has to ask for
                // approval again.
                SpotifyCode code = it->second;
                w.codes.erase(it);  // single use, whatever happens next
                if (code.expiresAt <= now) return tokenError(res, "invalid_grant", "Authorization code expired");
                if (code.clientId != clientId) return tokenError(res, "invalid_client", "Invalid client");
                // OAuth requires the same redirect address here as in the authorisation request.
                if (code.redirectUri != valueOf(form, "redirect_uri"))
                    return tokenError(res, "invalid_grant", "Invalid redirect URI");
                const std::string verifier = valueOf(form, "code_verifier");
                // The length limits that PKCE sets for a verifier.
                if (verifier.size() < 43 || verifier.size() > 128)
                    return tokenError(res, "invalid_request", "code_verifier must be 43 to 128 characters");
                // Only the client that started the request knows the text behind the challenge, so
                // a code picked up on the way is of no use without it.
                if (base64UrlSha256(verifier) != code.challenge)
                    return tokenError(res, "invalid_grant", "code_verifier was incorrect");
                std::string refresh = "AQ" + randomHex(48);
                // Refresh tokens do not run out with time, and the refresh branch does not look at
                // expiresAt. They end by being replaced, or through rejectRefreshes.
                w.refreshTokens[refresh] = SpotifyGrant{clientId, TimePoint::max()};
                reply["access_token"] = issueAccess();
                reply["refresh_token"] = refresh;
                data.record({{"kind", "spotify_token"}, {"grant", grant}});
                return sendJson(res, 200, reply);
            }
            const std::string refresh = valueOf(form, "refresh_token");
            auto it = w.refreshTokens.find(refresh);
            if (it == w.refreshTokens.end() || it->second.clientId != clientId)
                return tokenError(res, "invalid_grant", "Invalid refresh token");
            // A countdown set by the test control: with 2, the next two refreshes that present a
            // valid token fail, and each loses that token for good. Requests with an unknown token
            // do not use up the count.
            if (w.rejectRefreshes > 0) {
                --w.rejectRefreshes;
                w.refreshTokens.erase(it);
                return tokenError(res, "invalid_grant", "Refresh token revoked");
            }
            reply["access_token"] = issueAccess();
            // Normally each refresh replaces the token and the old one stops working. With
            // omitRefreshToken the reply has no new token and the old one stays valid, so the
            // client has to go on using the one it has.
            if (!w.omitRefreshToken) {
                w.refreshTokens.erase(it);
                std::string next = "AQ" + randomHex(48);
                w.refreshTokens[next] = SpotifyGrant{clientId, TimePoint::max()};
                reply["refresh_token"] = next;
            }
            data.record({{"kind", "spotify_token"}, {"grant", grant}});
            sendJson(res, 200, reply);
        });
    });

    // ---- Web API ----
    routes.Get("/spotify/api/v1/me", [&state](const Request& req, Response& res) {
        withListener(state, req, res, [&](SpotifyWorld& w, TimePoint) {
            Json me{{"id", w.userId}, {"type", "user"}, {"country", "NL"}};
            // The Web API allows a null display name; an empty name set through the test control
            // selects that case.
            me["display_name"] = w.displayName.empty() ? Json(nullptr) : Json(w.displayName);
            sendJson(res, 200, me);
        });
    });

    routes.Get("/spotify/api/v1/me/player", [&state](const Request& req, Response& res) {
        const std::string base = "https://" + req.get_header_value("Host");
        withListener(state, req, res, [&](SpotifyWorld& w, TimePoint now) {
            // With no active player the answer is 204 without a body, so a client must look at the
            // status before parsing JSON.
            if (w.playback == SpotifyPlayback::none) {
                res.status = 204;
                return;
            }
            sendJson(res, 200, playerJson(w, now, base));
        });
    });

    // Makes one handler per command. `action` is captured by value because this outer call has
    // returned long before a request arrives.
    auto control = [&state](std::string action) {
        return [&state, action](const Request& req, Response& res) {
            // Spotify refuses a bodiless PUT or POST that does not say so.
            if (req.get_header_value("Content-Length") != "0") return apiError(res, 411, "Length Required");
            withListener(state, req, res, [&](SpotifyWorld& w, TimePoint now) {
                if (w.playback == SpotifyPlayback::none)
                    return apiError(res, 404, "Player command failed: No active device found", "NO_ACTIVE_DEVICE");
                // Fixes the position before the state changes. Pausing 5 s after an anchor at
                // 10,000 ms leaves it at 15,000 ms for as long as the pause lasts.
                settle(w, now);
                if (action == "pause" || action == "play") {
                    bool playing = w.playback == SpotifyPlayback::playing;
                    // Refuses a command that would change nothing: "pause" needs a playing track
                    // and "play" a paused one. What passes can therefore simply be flipped below.
                    if ((action == "pause") != playing)
                        return apiError(res, 403, "Player command failed: Restriction violated", "UNKNOWN");
                    w.playback = playing ? SpotifyPlayback::paused : SpotifyPlayback::playing;
                } else {
                    std::size_t n = playlist().size();
                    // Wraps at both ends: with three tracks, "next" goes from 2 to 0 and
                    // "previous" from 0 to (0 + 3 - 1) % 3 = 2. Adding n first keeps the unsigned
                    // subtraction from going below zero.
                    w.track = action == "next" ? (w.track + 1) % n : (w.track + n - 1) % n;
                    // settle has already moved the anchor to now, so resetting the position is
                    // enough. A paused player stays paused on the new track.
                    w.positionMs = 0;
                }
                // Only commands that were carried out are listed, so a test can count them.
                w.controls.push_back({{"action", action}});
                res.status = 204;
            });
        };
    };
    routes.Put("/spotify/api/v1/me/player/pause", control("pause"));
    routes.Put("/spotify/api/v1/me/player/play", control("play"));
    routes.Post("/spotify/api/v1/me/player/next", control("next"));
    routes.Post("/spotify/api/v1/me/player/previous", control("previous"));

    // The pattern lets through only existing track indexes and the three sizes playerJson offers,
    // so the conversions and the playlist lookup below need no checks of their own.
    routes.Get(R"(/spotify/images/([0-2])-(640|300|64)\.png)", [](const Request& req, Response& res) {
        const Album& album = playlist()[std::stoul(req.matches[1])].album;
        int size = std::stoi(req.matches[2]);
        // Cacheable, unlike the other replies, because the same address yields the same picture:
        // it depends only on the fixed playlist and the size.
        res.set_header("Cache-Control", "public, max-age=86400");
        res.set_content(gradientPng(size, size, album.from, album.to), "image/png");
    });

    // ---- test control ----
    service.Get("/_dev/spotify/state", [&state](const Request&, Response& res) {
        send(res, state.with([](ServiceData& data) {
            SpotifyWorld& w = spotifyWorld(data);
            Json access = Json::array(), refresh = Json::array();
            // Expired access tokens are listed too, since they stay in the map until revoked.
            for (const auto& [token, grant] : w.accessTokens) access.push_back(token);
            for (const auto& [token, grant] : w.refreshTokens) refresh.push_back(token);
            return Reply::ok({{"playback", playbackName(w.playback)},
                              {"track", w.track},
                              {"title", playlist()[w.track].name},
                              {"progress_ms", progressOf(w, data.now())},
                              {"images", w.images},
                              {"access_tokens", access},
                              {"refresh_tokens", refresh},
                              {"pending_codes", w.codes.size()},
                              {"controls", w.controls},
                              {"reject_refreshes", w.rejectRefreshes},
                              {"omit_refresh_token", w.omitRefreshToken}});
        }));
    });

    service.Post("/_dev/spotify/player", [&state](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        send(res, state.with([&](ServiceData& data) {
            SpotifyWorld& w = spotifyWorld(data);
            // Settles first, so the time played so far is counted under the old playback state and
            // track.
            settle(w, data.now());
            // Fields are applied one after another, so when a later one is refused, those before
            // it have already taken effect.
            if (body->contains("playback")) {
                std::string p = field(*body, "playback");
                if (p == "playing") w.playback = SpotifyPlayback::playing;
                else if (p == "paused") w.playback = SpotifyPlayback::paused;
                else if (p == "none") w.playback = SpotifyPlayback::none;
                else return Reply::error(400, "\"playback\" is playing, paused or none.");
            }
            if (auto it = body->find("images"); it != body->end()) {
                // The type is tested before the value is compared. 2 is refused because only none,
                // one or the full set of three are offered.
                if (!it->is_number_integer() || (*it != 0 && *it != 1 && *it != 3))
                    return Reply::error(400, "\"images\" is 0, 1 or 3.");
                w.images = it->get<int>();
            }
            if (auto it = body->find("track"); it != body->end()) {
                // A negative number is not parsed as unsigned and so fails the first test; the
                // second keeps the index inside the playlist.
                if (!it->is_number_unsigned() || it->get<std::size_t>() >= playlist().size())
                    return Reply::error(400, "\"track\" is 0, 1 or 2.");
                // Unlike "next", this keeps the position. If it lies beyond the new track's end,
                // progressOf wraps it: 240,000 ms on the 187,000 ms track reads as 53,000.
                w.track = it->get<std::size_t>();
            }
            // Comes after settle, so the new position counts from now. From here on a value of the
            // wrong type is ignored rather than refused.
            if (auto it = body->find("position_ms"); it != body->end() && it->is_number_unsigned())
                w.positionMs = it->get<std::int64_t>();
            if (auto it = body->find("volume"); it != body->end() && it->is_number_integer()) w.volume = it->get<int>();
            if (body->contains("device")) w.device = field(*body, "device");
            return Reply::ok({{"ok", true}});
        }));
    });

    // Sets the switches that the token endpoint and the profile read. Fields that are absent keep
    // their values, and a number or flag of the wrong type is ignored.
    service.Post("/_dev/spotify/accounts", [&state](const Request& req, Response& res) {
        auto body = jsonBody(req, res);
        if (!body) return;
        send(res, state.with([&](ServiceData& data) {
            SpotifyWorld& w = spotifyWorld(data);
            if (auto it = body->find("reject_refreshes"); it != body->end() && it->is_number_integer())
                w.rejectRefreshes = it->get<int>();
            if (auto it = body->find("omit_refresh_token"); it != body->end() && it->is_boolean())
                w.omitRefreshToken = it->get<bool>();
            // Affects only tokens issued from now on, as a token's expiry is fixed when it is
            // made.
            if (auto it = body->find("access_lifetime_s"); it != body->end() && it->is_number_integer())
                w.accessLifetimeS = it->get<std::int64_t>();
            if (body->contains("display_name")) w.displayName = field(*body, "display_name");
            if (body->contains("id")) w.userId = field(*body, "id");
            // Drops the access tokens but leaves the refresh tokens, so a client gets a 401 on its
            // next call and can recover by refreshing. Sending false does nothing.
            if (auto it = body->find("revoke_access"); it != body->end() && it->is_boolean() && it->get<bool>())
                w.accessTokens.clear();
            return Reply::ok({{"ok", true}});
        }));
    });
}

}  // namespace halvo::devservice
