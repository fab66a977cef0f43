/*
 * Refuses deeply nested JSON with a flat, non-recursive scan before nlohmann's parser sees it.
 */
#include "base/json_parse.hpp"

namespace halvo {

bool jsonNestedTooDeep(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is skipped whatever it is: in "a\"[" the inner quote
            // does not end the string, so the bracket is not counted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

Json parseBoundedJson(std::string_view text) {
    if (jsonNestedTooDeep(text)) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace halvo
