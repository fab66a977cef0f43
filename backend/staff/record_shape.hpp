// The shapes of the records the staff tools exchange with the service,
// written as data so that each record reads like its description:
//
//     const Shape kItemListEntry = record({{"id", integer()}, {"name", text()}});
//
// A reply is decoded by shaping the parsed JSON: members the record does not
// name are dropped, absent members (and JSON null) take their zero value, a
// member of the wrong JSON type fails with a text that names it
// ("\"items[2].id\" is a string, want an integer"), and members marked
// `omitEmpty` are left out when they hold their zero value. The same shapes
// normalise records the page sends (an NPC definition with every key
// present, absent values as null).
//
// Zero values: 0, "", false, [] for lists, {} for objects and maps, a record
// with all its members at zero, and null for nullable values.
//
// Shapes are immutable and cheap to copy; they may be shared by any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace halvo::staff {

struct ShapeMember;

class Shape {
public:
    enum class Kind {
        Integer,  // signed 64-bit, whole numbers only
        Number,   // any JSON number (64-bit float)
        Text,
        Boolean,
        Object,   // a JSON object handed on as it came
        Any,      // any JSON value handed on as it came
        List,
        Map,      // string keys, values of one shape
        Record,
    };

    Shape();  // Any

    [[nodiscard]] Kind kind() const;
    [[nodiscard]] bool nullable() const;
    // An object read leniently: anything that is not an object becomes {}
    // instead of failing.
    [[nodiscard]] bool lenient() const;
    [[nodiscard]] const std::vector<ShapeMember>& members() const;  // Record
    [[nodiscard]] Shape element() const;                             // List, Map

    // The same shape, JSON null allowed (and kept) where it stands.
    [[nodiscard]] Shape orNull() const;

    // The zero value of the shape.
    [[nodiscard]] Json zero() const;

    // Shapes `value` in place. The error text names the first member that
    // does not fit (path relative to the value).
    [[nodiscard]] Result<void> apply(Json& value) const;

    struct Node;
    explicit Shape(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

private:
    friend Shape listOf(Shape element);
    friend Shape mapOf(Shape element);
    std::shared_ptr<const Node> node_;
};

enum class Presence {
    Always,     // always present, at its zero value when absent
    OmitEmpty,  // left out when it holds its zero value (or null)
};

struct ShapeMember {
    std::string key;
    Shape shape;
    Presence presence = Presence::Always;
};

inline constexpr Presence omitEmpty = Presence::OmitEmpty;

[[nodiscard]] Shape integer();
[[nodiscard]] Shape number();
[[nodiscard]] Shape text();
[[nodiscard]] Shape boolean();
[[nodiscard]] Shape object();
[[nodiscard]] Shape lenientObject();
[[nodiscard]] Shape anyValue();
[[nodiscard]] Shape listOf(Shape element);
[[nodiscard]] Shape mapOf(Shape element);
[[nodiscard]] Shape record(std::vector<ShapeMember> members);

// A reply body decoded into a shape: "unexpected end of JSON input" or
// "invalid JSON reply at byte %d" for bytes that are not JSON, and
// "decode reply: " before the text of a member that does not fit.
[[nodiscard]] Result<Json> decodeShapedReply(std::string_view bytes, const Shape& shape);

}  // namespace halvo::staff
