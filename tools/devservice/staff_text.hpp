// Text forms of the game-data tools: the TOML the editors show and send
// back, Base64 and query strings as they arrived.
//
// The TOML here is the subset the game's definitions use: "key = value"
// lines with integers, floats, booleans, basic strings and arrays of those
// (an array may span lines), "[table]" and "[table.sub]" headers, and "#"
// comments. A definition is a JSON object of the same shape.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvo::devservice {

// The TOML text of `object`, keys in their JSON order: plain values first,
// then one table per nested object. Null values are left out.
[[nodiscard]] std::string writeToml(const nlohmann::json& object);

// The object a TOML text describes, or "line N: what is wrong".
[[nodiscard]] std::expected<nlohmann::json, std::string> parseToml(std::string_view text);

[[nodiscard]] std::string base64Encode(std::string_view bytes);
// Standard alphabet with "=" fill; nullopt for anything else.
[[nodiscard]] std::optional<std::string> base64Decode(std::string_view text);

// The pairs of a query string in the order they were sent, form-decoded
// ("+" is a space, %XX a byte).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> queryPairs(std::string_view query);

// The query part of a request target ("" without one).
[[nodiscard]] std::string_view queryOf(std::string_view target);

}  // namespace halvo::devservice
