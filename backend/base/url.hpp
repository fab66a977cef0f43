// A URL parser with the rules the launcher relies on: scheme, opaque part,
// user information, host, port, path, raw query and fragment, plus query
// decoding ("a=1&b=2", "+" as a blank, percent escapes).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace halvo {

struct Url {
    std::string scheme;    // lower-cased
    std::string opaque;    // "play" in "halvo:play?t=1"; empty for hierarchical URLs
    bool hasUserInfo = false;
    std::string userInfo;  // decoded
    std::string host;      // decoded, without port and without IPv6 brackets
    std::string port;      // digits, empty when none
    std::string path;      // decoded
    std::string rawQuery;  // without "?"
    std::string fragment;  // decoded, without "#"
    bool hasFragment = false;

    // Host and port as written ("[::1]:8080").
    [[nodiscard]] std::string authority() const;
    // The URL printed back without its fragment.
    [[nodiscard]] std::string withoutFragment() const;
};

[[nodiscard]] Result<Url> parseUrl(std::string_view text);

// The query's pairs in order; malformed pairs (bad escapes, ";") are skipped.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
[[nodiscard]] QueryPairs parseQuery(std::string_view rawQuery);

// First value of `key`, or nullopt when the key is absent.
[[nodiscard]] std::optional<std::string> firstQueryValue(const QueryPairs& pairs, std::string_view key);

// Percent-decoding; "+" becomes a blank when `plusAsSpace`.
[[nodiscard]] Result<std::string> percentDecode(std::string_view text, bool plusAsSpace);

// Query-component encoding (blanks as "+").
[[nodiscard]] std::string queryEscape(std::string_view text);

}  // namespace halvo
