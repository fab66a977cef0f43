// Reading JSON that comes from outside the process: bridge requests,
// service replies, the game client's IPC lines, state and imported files.
//
// nlohmann's parser keeps its own stack, but copying, comparing, printing
// and decoding a value recurse once per level of nesting, so a document of
// a few hundred kilobytes nested a hundred thousand levels deep parses fine
// and then exhausts a worker's stack. Such documents are refused before
// they are parsed, by a plain scan that is safe on any bytes.
#pragma once

#include <string_view>

#include "base/json.hpp"

namespace halvo {

// The deepest nesting of arrays and objects accepted. No document the
// launcher reads comes near it.
inline constexpr int kJsonMaxDepth = 512;
inline constexpr std::string_view kJsonTooDeep = "nested deeper than 512 levels";

// Whether `text` opens more than `maxDepth` arrays and objects inside one
// another (brackets inside strings do not count). Not a validity check.
[[nodiscard]] bool jsonNestedTooDeep(std::string_view text, int maxDepth = kJsonMaxDepth);

// Json::parse without exceptions: malformed text and documents nested
// deeper than kJsonMaxDepth both come back discarded.
[[nodiscard]] Json parseBoundedJson(std::string_view text);

}  // namespace halvo
