// What outside text looks like once it is in the launcher log: one line,
// every control character and every byte of broken UTF-8 visible as an
// escape, readable text unchanged.
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvo {
namespace {

TEST(LogSafeText, EscapesWhatCouldForgeOrHideAnEntry) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"handoff: plain wake ping, raising window", "handoff: plain wake ping, raising window"},
        {"grüße — naïve … 日本 🎮", "grüße — naïve … 日本 🎮"},
        {"a\nb", "a\\nb"},
        {"a\r\nb", "a\\r\\nb"},
        {"col\tumn", "col\\tumn"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"del\x7f", "del\\x7f"},
        {"\x01\x1f", "\\x01\\x1f"},
        {"c1 \xc2\x80 \xc2\x9b[31m \xc2\x9f", "c1 \\u0080 \\u009b[31m \\u009f"},
        {"nbsp\xc2\xa0ok", "nbsp\xc2\xa0ok"},
        {"sep\xe2\x80\xa8para\xe2\x80\xa9", "sep\\u2028para\\u2029"},
        {"bad \xff\xfe", "bad \\xff\\xfe"},
        {"lone \x80 cont", "lone \\x80 cont"},
        {"cut \xc3", "cut \\xc3"},
        {"cut \xe2\x80", "cut \\xe2\\x80"},
        {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"past max \xf4\x90\x80\x80", "past max \\xf4\\x90\\x80\\x80"},
        {"max \xf4\x8f\xbf\xbf", "max \xf4\x8f\xbf\xbf"},
        {"C:\\Users\\n", "C:\\Users\\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(logSafeText(c.in), c.out) << "input: " << ::testing::PrintToString(c.in);
}

TEST(LogSafeText, ALongMessageIsCutBetweenCharacters) {
    EXPECT_EQ(logSafeText(std::string(kLogMessageLimit, 'a')), std::string(kLogMessageLimit, 'a'));

    // Three-byte characters do not divide the limit: the cut comes before
    // the character that would not fit, never inside it.
    std::string dashes;
    for (std::size_t i = 0; i < kLogMessageLimit; ++i) dashes += "—";
    const std::string cut = logSafeText(dashes);
    const std::size_t kept = kLogMessageLimit / 3;
    EXPECT_EQ(cut, dashes.substr(0, kept * 3) + "… (" + std::to_string(dashes.size() - kept * 3) + " bytes cut)");

    // Nor inside an escape.
    const std::string escapes = logSafeText(std::string(kLogMessageLimit, '\x1b'));
    const std::size_t whole = kLogMessageLimit / 4;
    std::string expected;
    for (std::size_t i = 0; i < whole; ++i) expected += "\\x1b";
    EXPECT_EQ(escapes, expected + "… (" + std::to_string(kLogMessageLimit - whole) + " bytes cut)");
}

}  // namespace
}  // namespace halvo
