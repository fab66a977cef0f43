// The fast way from a service reply to the page's answer: the reply is
// parsed with simdjson and the record shape writes the answer's JSON text
// directly, member by member, instead of building a nlohmann tree, shaping
// it and printing it again (which costs some forty times more on a 1 MiB
// staff list).
//
// The answer is the text the old way prints, byte for byte: the shape is
// the one description of what is kept, and whatever the fast writer is not
// sure of (malformed bytes, a member of the wrong type, a number beyond 64
// bits, a record wider than it tracks) goes to decodeShapedReply, so that
// every failure keeps its old text and every odd reply its old answer.
//
// Thread safety: reentrant; shapes are shared read-only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "staff/record_shape.hpp"

namespace halvo::staff {

// The shaped reply as compact JSON text, or nullopt when the fast writer
// leaves the reply to the old path (it never fails on its own).
[[nodiscard]] std::optional<std::string> shapeReplyFast(std::string_view bytes, const Shape& shape);

// decodeShapedReply(bytes, shape) printed as JSON text: the same text on
// success, the same error otherwise.
[[nodiscard]] Result<std::string> decodeShapedReplyText(std::string_view bytes, const Shape& shape);

}  // namespace halvo::staff
