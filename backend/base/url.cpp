/*
 * Splits URLs into decoded parts and puts them back together as text. parseUrl cuts the fragment,
 * scheme, query and authority off a shrinking view in that order, and whatever remains is the
 * path. Most parts go through percentDecode after the split, so an escaped delimiter cannot move a
 * boundary, while the query stays raw until parseQuery separates its pairs. In the other
 * direction, Url::withoutFragment escapes the decoded parts again and copies the raw query as it
 * stands.
 */
#include "base/url.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"

namespace halvo {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of one hex digit in either case, or -1, which percentDecode uses to detect a bad
// escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string escapePath(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        // "?", "#" and "%" are missing from this list on purpose of syntax: left bare in a decoded
        // path, they would start a query, a fragment or an escape when the result is parsed again.
        if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
            c == '~' || c == '/' || c == ':' || c == '@' || c == '!' || c == '$' || c == '&' || c == '\'' ||
            c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=')
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

}  // namespace

Result<std::string> percentDecode(std::string_view text, bool plusAsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // The length test comes first, so the two digits are read only when they exist. "%4"
            // fails here, and the error quotes at most three bytes.
            if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) {
                std::string_view bad = text.substr(i, std::min<std::size_t>(3, text.size() - i));
                return fail(fmt::format("invalid URL escape {}", halvo::quoted(bad)));
            }
            // "%41" gives 4 * 16 + 1 = 65, the letter A; skipping two more bytes below leaves the
            // loop's own step to pass the third.
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else if (c == '+' && plusAsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The inverse of percentDecode with plusAsSpace set: a blank becomes "+", so a real plus must
// become "%2B". Unlike escapePath, it also escapes "/", "&" and "=", which keeps a value from
// splitting its pair.
std::string queryEscape(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
            c == '~')
            out.push_back(static_cast<char>(c));
        else if (c == ' ')
            out.push_back('+');
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

Result<Url> parseUrl(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");

    Url url;
    std::string_view rest = text;

    // The fragment goes first because it may itself hold ":" or "?": in "/a#b?c" the fragment is
    // "b?c" and there is no query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        auto frag = percentDecode(rest.substr(hash + 1), false);
        if (!frag) return std::unexpected(frag.error());
        url.fragment = std::move(*frag);
        url.hasFragment = true;
        rest = rest.substr(0, hash);
    }

    // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    std::size_t i = 0;
    for (; i < rest.size(); ++i) {
        char c = rest[i];
        if (isAlpha(c)) continue;
        if (isDigit(c) || c == '+' || c == '-' || c == '.') {
            // A scheme cannot start with one of these, so the text is read as having none and rest
            // stays whole.
            if (i == 0) break;
            continue;
        }
        if (c == ':') {
            if (i == 0) return fail("missing protocol scheme");
            url.scheme = toLower(rest.substr(0, i));
            rest.remove_prefix(i + 1);
        }
        // Reached after a scheme was taken or at a character no scheme can hold. In "a/b:c" the
        // slash stops the scan, so the later colon counts as part of the path.
        break;
    }

    if (auto q = rest.find('?'); q != std::string_view::npos) {
        // Kept undecoded: turning "%26" into "&" here would make parseQuery split in the wrong
        // place.
        url.rawQuery = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }

    // With a scheme but no leading slash, as in "mailto:a", the remainder "a" is kept undecoded in
    // opaque, and host and path stay empty.
    if (!url.scheme.empty() && !rest.starts_with('/')) {
        url.opaque = std::string(rest);
        return url;
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        // Without a slash, npos makes substr take everything, and the path becomes empty.
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

        // User info has to be removed before the port search: in "u:p@h" the last colon belongs to
        // it, and "p@h" would be taken for a port. The last "@" is the separator, so earlier ones
        // stay in the user info.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            auto user = percentDecode(authority.substr(0, at), false);
            if (!user) return std::unexpected(user.error());
            url.userInfo = std::move(*user);
            url.hasUserInfo = true;
            authority.remove_prefix(at + 1);
        }

        std::string_view hostPart = authority;
        // Colons inside brackets belong to the host: "[::1]:80" gives host "::1" without brackets
        // and port "80".
        if (authority.starts_with('[')) {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return fail("missing ']' in host");
            hostPart = authority.substr(1, close - 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return fail(fmt::format("invalid port {} after host", halvo::quoted(after)));
                url.port = std::string(after.substr(1));
            }
        } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
            hostPart = authority.substr(0, colon);
            url.port = std::string(authority.substr(colon + 1));
        }
        // Checks the port from either branch above; an empty one, as in "h:", passes.
        for (char c : url.port)
            if (!isDigit(c)) return fail(fmt::format("invalid port {} after host", halvo::quoted(":" + url.port)));
        auto host = percentDecode(hostPart, false);
        if (!host) return std::unexpected(host.error());
        url.host = std::move(*host);
    }

    auto path = percentDecode(rest, false);
    if (!path) return std::unexpected(path.error());
    url.path = std::move(*path);
    return url;
}

std::string Url::authority() const {
    // parseUrl stripped the brackets, so a host containing a colon gets them back; otherwise its
    // last group would read as a port.
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return port.empty() ? h : h + ":" + port;
}

std::string Url::withoutFragment() const {
    std::string out = scheme + ":";
    if (!opaque.empty()) {
        out += opaque;
    } else {
        if (!host.empty() || hasUserInfo) {
            out += "//";
            if (hasUserInfo) out += escapePath(userInfo) + "@";
            out += authority();
        }
        out += escapePath(path);
    }
    if (!rawQuery.empty()) out += "?" + rawQuery;
    return out;
}

QueryPairs parseQuery(std::string_view rawQuery) {
    QueryPairs pairs;
    while (!rawQuery.empty()) {
        std::string_view part = rawQuery;
        if (auto amp = rawQuery.find('&'); amp != std::string_view::npos) {
            part = rawQuery.substr(0, amp);
            rawQuery.remove_prefix(amp + 1);
        } else {
            // Emptying the view ends the loop after the last part.
            rawQuery = {};
        }
        // In "a=1&&b;c&d" the empty part and "b;c" are skipped, leaving a with "1" and d with an
        // empty value.
        if (part.empty() || part.find(';') != std::string_view::npos) continue;
        std::string_view key = part, value;
        if (auto eq = part.find('='); eq != std::string_view::npos) {
            key = part.substr(0, eq);
            value = part.substr(eq + 1);
        }
        auto k = percentDecode(key, true);
        auto v = percentDecode(value, true);
        // A bad escape drops only its own pair; the rest of the query is still read.
        if (!k || !v) continue;
        pairs.emplace_back(std::move(*k), std::move(*v));
    }
    return pairs;
}

// A key present without a value gives an empty string, while a missing key gives nullopt; with
// repeated keys the earliest pair wins.
std::optional<std::string> firstQueryValue(const QueryPairs& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return std::nullopt;
}

}  // namespace halvo
