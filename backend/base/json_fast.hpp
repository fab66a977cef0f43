// Writing JSON text straight from a simdjson document, for the hot paths
// that turn large replies into bridge answers without building a
// nlohmann tree first.
//
// The text is the one nlohmann's dump() (compact, invalid UTF-8 replaced)
// writes for the same document, byte for byte: object keys in byte order
// with the last of duplicate keys kept, strings escaped the same way,
// integers as written, other numbers in nlohmann's shortest round-trip form.
// Callers can therefore swap the old path for this one without the page
// seeing a different answer.
//
// Documents come from parseJsonFast(), which accepts exactly what the
// launcher's nlohmann reading accepts and nothing more (strict UTF-8, no
// lone surrogates, nesting up to kJsonMaxDepth); when it refuses, callers
// take the old path so that error texts stay the old ones.
//
// Thread safety: the functions are reentrant; a FastJsonParser belongs to
// one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "base/json_text.hpp"

namespace halvo {

// A simdjson parser sized for one document at a time. Its buffers grow to
// the largest document parsed and are kept for the next one, so a worker
// that decodes many replies does not allocate for each.
class FastJsonParser {
public:
    FastJsonParser() = default;
    FastJsonParser(const FastJsonParser&) = delete;
    FastJsonParser& operator=(const FastJsonParser&) = delete;

    // The document of `text`, or false when simdjson refuses it (malformed,
    // nested deeper than kJsonMaxDepth, or a number it does not hold, such
    // as an integer beyond 64 bits). The element lives until the next parse.
    [[nodiscard]] bool parse(std::string_view text, simdjson::dom::element& out);

private:
    simdjson::dom::parser parser_;
};

// The members of `object` in the order nlohmann keeps them: keys in byte
// order, and a repeated key replaced by its last value.
using JsonMember = std::pair<std::string_view, simdjson::dom::element>;
[[nodiscard]] std::vector<JsonMember> membersInOrder(simdjson::dom::object object);

// Appends the number as nlohmann writes it.
void appendJsonNumber(std::string& out, const simdjson::dom::element& number);

// Appends any value as nlohmann writes it (see above for objects).
void appendJsonValue(std::string& out, const simdjson::dom::element& value);

}  // namespace halvo
