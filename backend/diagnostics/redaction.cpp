#include "diagnostics/redaction.hpp"

#include <array>
#include <memory>

#include <re2/re2.h>

namespace halvo {
namespace {

// Rules 2 to 7, in their order. RE2 syntax: no back-references, and \b is an
// ASCII word boundary.
constexpr std::array<std::string_view, 6> kPatterns = {
    R"((?i)\b(?:Bearer|Bot)\s+[A-Za-z0-9._~+/=|\-]+)",
    R"(\b[A-Za-z0-9_-]{20,}\.[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{20,}\b)",
    R"(\b[0-9]+\|[A-Za-z0-9]{30,}\b)",
    R"((?i)["']?(?:password|passwd|secret|token|access_token|refresh_token|authorization|cookie)["']?\s*[:=]\s*(?:"[^"]*"|'[^']*'|[^\s,;&]+))",
    R"((?i)[?&](?:code|state|ticket|key|token|session)=[^&\s]+)",
    // Windows and macOS profile folders, Linux home folders, and root's
    // home, which carries no other name.
    R"((?i)(?:[A-Z]:\\Users\\[^\\\s]+|/home/[^/\s]+|/Users/[^/\s]+|/root\b))",
};

const std::array<std::unique_ptr<const RE2>, kPatterns.size()>& compiledPatterns() {
    static const auto compiled = [] {
        std::array<std::unique_ptr<const RE2>, kPatterns.size()> out;
        RE2::Options options;
        options.set_log_errors(false);
        for (std::size_t i = 0; i < kPatterns.size(); ++i) out[i] = std::make_unique<const RE2>(kPatterns[i], options);
        return out;
    }();
    return compiled;
}

void replaceLiteral(std::string& text, std::string_view needle) {
    std::size_t at = 0;
    while ((at = text.find(needle, at)) != std::string::npos) {
        text.replace(at, needle.size(), kRedacted);
        at += kRedacted.size();
    }
}

}  // namespace

std::string redactSupport(std::string_view text, std::string_view currentToken) {
    std::string out(text);
    if (currentToken.size() > 8) replaceLiteral(out, currentToken);
    // The replacement holds no backslash, so RE2 takes it literally.
    const re2::StringPiece replacement(kRedacted.data(), kRedacted.size());
    for (const auto& pattern : compiledPatterns()) {
        // A rule that cannot run must not let its secrets through.
        if (!pattern->ok()) return std::string(kRedacted);
        RE2::GlobalReplace(&out, *pattern, replacement);
    }
    return out;
}

}  // namespace halvo
