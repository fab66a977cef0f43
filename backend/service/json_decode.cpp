/*
 * Turns reply bytes into JSON and JSON values into typed fields, and writes request bodies.
 * parseReply comes first and returns bad input as an error; the decodeValue overloads then check
 * each value's kind and leave the target unchanged when it does not fit. Failures collect in
 * error_, where the first one stays, so decoding can run on and still report the earliest problem.
 */
#include "service/json_decode.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/json_parse.hpp"

namespace halvo {

std::string_view kindOf(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string: return "a string";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "a number";
        case Json::value_t::array: return "an array";
        case Json::value_t::object: return "an object";
        case Json::value_t::null: return "null";
        default: return "an unknown value";
    }
}

namespace {

std::string describe(const std::string& path) {
    return path.empty() ? std::string("the reply") : fmt::format("\"{}\"", path);
}

}  // namespace

void JsonDecoder::mismatch(const Json& value, std::string_view want, const std::string& path) {
    if (!error_) error_ = Error{fmt::format("decode reply: {} is {}, want {}", describe(path), kindOf(value), want)};
}

void JsonDecoder::decodeValue(const Json& value, std::string& out, const std::string& path) {
    if (!value.is_string()) return mismatch(value, "a string", path);
    out = value.get<std::string>();
}

void JsonDecoder::decodeValue(const Json& value, bool& out, const std::string& path) {
    if (!value.is_boolean()) return mismatch(value, "a boolean", path);
    out = value.get<bool>();
}

void JsonDecoder::decodeValue(const Json& value, std::int64_t& out, const std::string& path) {
    // The parser stores non-negative integers as unsigned, so these are tested first:
    // 9223372036854775808 would turn negative in the cast and is refused as out of range. Negative
    // integers take the path below, and 4.0 is a float and thus a mismatch.
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            if (!error_) error_ = Error{fmt::format("decode reply: {} is out of range", describe(path))};
            return;
        }
        out = static_cast<std::int64_t>(u);
        return;
    }
    if (!value.is_number_integer()) return mismatch(value, "an integer", path);
    out = value.get<std::int64_t>();
}

// Takes a value of any kind, null included, so it has no mismatch to report.
void JsonDecoder::decodeValue(const Json& value, Json& out, const std::string&) { out = value; }

Result<Json> parseReply(std::string_view bytes) {
    if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) return fail("unexpected end of JSON input");
    // Depth is checked on the raw bytes, before the parser builds a tree from them.
    if (jsonNestedTooDeep(bytes)) return fail(fmt::format("invalid JSON reply: {}", kJsonTooDeep));
    try {
        return Json::parse(bytes);
    } catch (const Json::parse_error& e) {
        return fail(fmt::format("invalid JSON reply at byte {}", e.byte));
    } catch (const Json::out_of_range&) {
        // A number too large for a double ("1e999") is no JSON we can use.
        return fail("invalid JSON reply: number out of range");
    }
}

std::string encodeRequestBody(const OrderedJson& value) {
    // The replace handler turns invalid UTF-8 into the replacement character, where the default
    // handler would throw. An indent of -1 writes everything on one line.
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace halvo
