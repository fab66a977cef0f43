/*
 * Checks the nesting limit on JSON text, first through jsonNestedTooDeep, which judges the raw
 * text, then through parseBoundedJson, which answers bad input with a discarded value.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json_parse.hpp"

namespace halvo {
namespace {

// Wraps inner in depth arrays: nested(2, "1") gives [[1]].
std::string nested(int depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonParse, NestingIsCountedOutsideStringsOnly) {
    struct Case {
        std::string text;
        bool tooDeep;
    };
    // The limit itself is still allowed; one level more is refused. Brackets inside a string do
    // not count.
    const Case cases[] = {
        {nested(kJsonMaxDepth), false},
        {nested(kJsonMaxDepth + 1), true},
        {std::string(kJsonMaxDepth + 1, '{'), true},  // unclosed counts as it opens
        {"[\"" + std::string(100000, '[') + "\"]", false},
        {"[\"\\\"" + std::string(100000, '[') + "\"]", false},  // an escaped quote does not end the string
        {std::string(100000, ']') + nested(kJsonMaxDepth), false},  // stray closers never buy depth
        {std::string(100000, ']') + nested(kJsonMaxDepth + 1), true},
        {"", false},
    };
    // The message shows just 40 characters, since some inputs run past 100000.
    for (const auto& c : cases) EXPECT_EQ(jsonNestedTooDeep(c.text), c.tooDeep) << c.text.substr(0, 40);
}

TEST(JsonParse, BoundedParseDiscardsWhatIsTooDeepOrMalformed) {
    EXPECT_EQ(parseBoundedJson(nested(3, "1")), Json::parse("[[[1]]]"));
    // The brackets balance here, so depth alone is the reason for the discard; the next input
    // fails on syntax alone.
    EXPECT_TRUE(parseBoundedJson(nested(100000)).is_discarded());
    EXPECT_TRUE(parseBoundedJson("{").is_discarded());
}

}  // namespace
}  // namespace halvo
