/*
 * Writes a parsed simdjson document back out as compact JSON text by walking it recursively.
 * appendJsonValue branches on the element type, passing numbers and strings to their own writers
 * and objects to appendObject, which takes its members from membersInOrder and calls
 * appendJsonValue again for each. They append to one string owned by the caller. Elements and the
 * string views taken from them point into the parser's buffers, so writing has to finish before
 * the same FastJsonParser parses again.
 */
#include "base/json_fast.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/json_parse.hpp"

namespace halvo {

bool FastJsonParser::parse(std::string_view text, simdjson::dom::element& out) {
    // The depth bound matches jsonNestedTooDeep: simdjson counts the same
    // levels, so a document is refused here exactly when it is there.
    if (parser_.max_depth() != static_cast<std::size_t>(kJsonMaxDepth) || parser_.capacity() < text.size()) {
        // Asking for the larger of the two sizes keeps a reallocation from shrinking buffers that
        // earlier documents grew.
        if (parser_.allocate(std::max(text.size(), parser_.capacity()), kJsonMaxDepth) != simdjson::SUCCESS)
            return false;
    }
    // simdjson reads some bytes past the end of its input, which a string_view does not promise to
    // have, so it may copy the text into a padded buffer of its own.
    return parser_.parse(text.data(), text.size(), /*realloc_if_needed=*/true).get(out) == simdjson::SUCCESS;
}

void appendJsonNumber(std::string& out, const simdjson::dom::element& number) {
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    // The order matters: get_double also converts integers, so asked first it would turn 5 into
    // 5.0. The unsigned attempt catches values above the signed range, such as
    // 9223372036854775808.
    if (number.get_int64().get(i) == simdjson::SUCCESS) {
        fmt::format_to(std::back_inserter(out), "{}", i);
    } else if (number.get_uint64().get(u) == simdjson::SUCCESS) {
        fmt::format_to(std::back_inserter(out), "{}", u);
    } else if (number.get_double().get(d) == simdjson::SUCCESS) {
        // Rare in the replies that take this path; nlohmann's own printer
        // keeps the form ("1.0", "1e+22") identical.
        out += Json(d).dump();
    }
}

namespace {

void appendObject(std::string& out, simdjson::dom::object object) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : membersInOrder(object)) {
        if (!first) out.push_back(',');
        first = false;
        appendJsonString(out, key);
        out.push_back(':');
        appendJsonValue(out, value);
    }
    out.push_back('}');
}

}  // namespace

std::vector<JsonMember> membersInOrder(simdjson::dom::object object) {
    std::vector<JsonMember> fields;
    fields.reserve(object.size());
    for (auto field : object) fields.emplace_back(field.key, field.value);
    // For {"b":1,"a":2,"b":3} this gives a:2, b:1, b:3; the loop below drops b:1 because its
    // successor has the same key.
    std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // After a stable sort the last of equal keys is the one written last.
    std::vector<JsonMember> kept;
    kept.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (i + 1 == fields.size() || fields[i + 1].first != fields[i].first) kept.push_back(fields[i]);
    return kept;
}

// Recurses once per nesting level, so stack use is bounded by the depth limit the parser enforced.
void appendJsonValue(std::string& out, const simdjson::dom::element& value) {
    using Type = simdjson::dom::element_type;
    switch (value.type()) {
        case Type::ARRAY: {
            out.push_back('[');
            bool first = true;
            for (simdjson::dom::element item : simdjson::dom::array(value)) {
                if (!first) out.push_back(',');
                first = false;
                appendJsonValue(out, item);
            }
            out.push_back(']');
            return;
        }
        case Type::OBJECT: appendObject(out, simdjson::dom::object(value)); return;
        case Type::INT64:
        case Type::UINT64:
        case Type::DOUBLE: appendJsonNumber(out, value); return;
        case Type::STRING: appendJsonString(out, std::string_view(value)); return;
        case Type::BOOL: out += bool(value) ? "true" : "false"; return;
        case Type::NULL_VALUE: out += "null"; return;
    }
}

}  // namespace halvo
