// Reading JSON records the way the launcher's files have always been read:
// a syntax error means "nothing to apply", a member of the wrong type keeps
// the field's current value while the other members still apply, and null
// counts as absent. Unknown members are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace halvo {

// The parsed document, or nullopt when the bytes are not one JSON value
// (trailing data, nesting deeper than 10000 levels and lone surrogate
// escapes included). Invalid UTF-8 inside strings does not fail: each bad
// byte reads as U+FFFD.
[[nodiscard]] std::optional<Json> parseJsonLenient(std::string_view bytes);

// Applies members of one JSON object to fields. A setter leaves its field
// alone when the member is absent or null; when the member has another JSON
// type it leaves it alone too and remembers the mismatch, so strict callers
// can refuse the whole record.
class JsonFieldReader {
public:
    // `object` must outlive the reader; a non-object has no members.
    explicit JsonFieldReader(const Json& object);

    void text(std::string_view key, std::string& field);
    void boolean(std::string_view key, bool& field);
    // Only whole JSON numbers (no fraction or exponent) that fit a signed
    // 64-bit integer; anything else is a mismatch.
    void integer(std::string_view key, std::int64_t& field);
    // The member when it is an object; nullptr when absent, null or (a
    // mismatch) of another type.
    [[nodiscard]] const Json* object(std::string_view key);

    [[nodiscard]] bool mismatched() const { return mismatched_; }

private:
    const Json* member(std::string_view key) const;

    const Json& object_;
    bool mismatched_ = false;
};

}  // namespace halvo
