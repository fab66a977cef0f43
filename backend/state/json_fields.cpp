/*
 * Turns raw bytes into a JSON document and copies its members into fields the caller owns. The
 * bytes pass a nesting check, then UTF-8 repair, then a parse that reports errors as a discarded
 * value instead of an exception. The reader finds members through one private lookup. Its mismatch
 * flag is never cleared, so it is meaningful only after the last read.
 */
#include "state/json_fields.hpp"

#include <limits>

#include "base/json_parse.hpp"

namespace halvo {
namespace {

// Length of the valid UTF-8 sequence at `at`, or 0 when the byte there does
// not start one (overlong forms, surrogates and code points past U+10FFFF
// are invalid).
std::size_t validSequence(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // The narrowed bounds apply to the second byte only: E0 80 80 (overlong) fails because 80 is
    // below A0, and ED A0 80 (a surrogate) because A0 is above 9F.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else return 0;
    // Must come before the continuation checks, which would otherwise read past the end of a
    // cut-off sequence.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

std::string replaceInvalidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = validSequence(text, at);
        if (length == 0) {
            out.append("\xEF\xBF\xBD");
            // Advancing one byte keeps valid text after a broken lead: E2 41 becomes U+FFFD
            // followed by "A".
            ++at;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

}  // namespace

std::optional<Json> parseJsonLenient(std::string_view bytes) {
    if (jsonNestedTooDeep(bytes)) return std::nullopt;
    Json value = Json::parse(replaceInvalidUtf8(bytes), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

JsonFieldReader::JsonFieldReader(const Json& object) : object_(object) {}

const Json* JsonFieldReader::member(std::string_view key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    // Treating null as absent here means a null member never counts as a mismatch.
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

void JsonFieldReader::text(std::string_view key, std::string& field) {
    const Json* value = member(key);
    if (!value) return;
    if (value->is_string()) field = value->get<std::string>();
    else mismatched_ = true;
}

void JsonFieldReader::boolean(std::string_view key, bool& field) {
    const Json* value = member(key);
    if (!value) return;
    if (value->is_boolean()) field = value->get<bool>();
    else mismatched_ = true;
}

void JsonFieldReader::integer(std::string_view key, std::int64_t& field) {
    const Json* value = member(key);
    if (!value) return;
    // Tested first because is_number_integer() is also true for unsigned numbers:
    // 9223372036854775808 would otherwise turn negative instead of being a mismatch.
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            field = static_cast<std::int64_t>(number);
        else mismatched_ = true;
    } else if (value->is_number_integer()) {
        field = value->get<std::int64_t>();
    } else {
        mismatched_ = true;
    }
}

const Json* JsonFieldReader::object(std::string_view key) {
    const Json* value = member(key);
    if (!value) return nullptr;
    if (value->is_object()) return value;
    mismatched_ = true;
    return nullptr;
}

}  // namespace halvo
