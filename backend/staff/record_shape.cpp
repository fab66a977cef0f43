/*
 * Shapes are trees of immutable nodes, and shapeValue walks such a tree and a JSON value side by
 * side, changing the value in place. Records are rebuilt by shapeRecord, which calls back into
 * shapeValue for their members; lists and maps are shaped element by element. A value that does
 * not fit ends the walk, and its path is put together on the way back up. Shape::apply turns that
 * into an error text, and decodeShapedReply adds the parsing in front.
 */
#include "staff/record_shape.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "service/json_decode.hpp"

namespace halvo::staff {

// Which fields count depends on `kind`: `members` for records, `lenient` for objects. Nodes are
// filled in before they are handed out as const and are not changed afterwards, which is what lets
// shapes share them.
struct Shape::Node {
    Kind kind = Kind::Any;
    bool nullable = false;
    bool lenient = false;
    std::vector<ShapeMember> members;
    std::shared_ptr<const Node> element;  // List and Map
};

namespace {

std::shared_ptr<const Shape::Node> makeNode(Shape::Kind kind) {
    auto node = std::make_shared<Shape::Node>();
    node->kind = kind;
    return node;
}

// Where a value failed, built while unwinding so that the walk itself
// never pays for path strings.
struct Misfit {
    std::string path;
    // Continues a sentence that begins with the path, such as "is out of range".
    std::string what;
};

Misfit mismatch(const Json& value, std::string_view want) {
    return Misfit{{}, fmt::format("is {}, want {}", kindOf(value), want)};
}

// Keys are joined with a dot, except in front of an index. With a misfit in "id" of the third
// entry of "items", the path grows from "id" to "[2].id" to "items[2].id".
void prependKey(Misfit& misfit, const std::string& key) {
    misfit.path = misfit.path.empty() || misfit.path.front() == '[' ? key + misfit.path : key + "." + misfit.path;
}

// The dot goes in only before a member name, so nested lists read "[1][0]" and not "[1].[0]".
void prependIndex(Misfit& misfit, std::size_t index) {
    const bool member = !misfit.path.empty() && misfit.path.front() != '[';
    misfit.path = fmt::format("[{}]{}{}", index, member ? "." : "", misfit.path);
}
void prependMapKey(Misfit& misfit, const std::string& key) { prependKey(misfit, key); }

// Lists and objects are empty only without any entries; for scalars it is null, false, 0 or "".
bool isEmptyValue(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return true;
        case Json::value_t::boolean: return !value.get<bool>();
        case Json::value_t::number_integer: return value.get<std::int64_t>() == 0;
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>() == 0;
        case Json::value_t::number_float: return value.get<double>() == 0;
        case Json::value_t::string: return value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return value.empty();
        default: return false;
    }
}

// Declared ahead because records and values shape each other recursively.
std::optional<Misfit> shapeValue(const Shape& shape, Json& value);

// Builds a new object from the named members, which is how unknown keys get dropped. On a misfit
// `value` has already been partly moved from, so a caller must discard it.
std::optional<Misfit> shapeRecord(const Shape& shape, Json& value) {
    if (!value.is_object()) return mismatch(value, "an object");
    Json out = Json::object();
    for (const ShapeMember& member : shape.members()) {
        auto it = value.find(member.key);
        // An absent key is treated like an explicit null, and both then take the zero value, or
        // stay null where that is allowed.
        Json field = it == value.end() ? Json(nullptr) : std::move(*it);
        if (auto misfit = shapeValue(member.shape, field)) {
            prependKey(*misfit, member.key);
            return misfit;
        }
        // Tested after shaping, so an absent text has become "" by now and is left out as well.
        if (member.presence == Presence::OmitEmpty && isEmptyValue(field)) continue;
        out.emplace(member.key, std::move(field));
    }
    value = std::move(out);
    return std::nullopt;
}

std::optional<Misfit> shapeValue(const Shape& shape, Json& value) {
    if (value.is_null()) {
        // zero() already has the full shape, so there is no need to descend into it.
        if (!shape.nullable()) value = shape.zero();
        return std::nullopt;
    }
    switch (shape.kind()) {
        case Shape::Kind::Integer:
            // Has to come before the is_number_integer test, which nlohmann/json also answers with
            // true for unsigned numbers. 9223372036854775807 passes; one more is out of range for
            // a signed 64-bit integer.
            if (value.is_number_unsigned()) {
                if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return Misfit{{}, "is out of range"};
                return std::nullopt;
            }
            // Floats are refused even when whole: 3.0 is not an integer here.
            if (!value.is_number_integer()) return mismatch(value, "an integer");
            return std::nullopt;
        case Shape::Kind::Number:
            if (!value.is_number()) return mismatch(value, "a number");
            return std::nullopt;
        case Shape::Kind::Text:
            if (!value.is_string()) return mismatch(value, "a string");
            return std::nullopt;
        case Shape::Kind::Boolean:
            if (!value.is_boolean()) return mismatch(value, "a boolean");
            return std::nullopt;
        case Shape::Kind::Object:
            if (value.is_object()) return std::nullopt;
            // Replaces a wrong type such as a list or a string; null was dealt with above.
            if (shape.lenient()) {
                value = Json::object();
                return std::nullopt;
            }
            return mismatch(value, "an object");
        case Shape::Kind::Any: return std::nullopt;
        case Shape::Kind::List: {
            if (!value.is_array()) return mismatch(value, "an array");
            const Shape element = shape.element();
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (auto misfit = shapeValue(element, value[i])) {
                    prependIndex(*misfit, i);
                    return misfit;
                }
            }
            return std::nullopt;
        }
        case Shape::Kind::Map: {
            if (!value.is_object()) return mismatch(value, "an object");
            const Shape element = shape.element();
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (auto misfit = shapeValue(element, it.value())) {
                    prependMapKey(*misfit, it.key());
                    return misfit;
                }
            }
            return std::nullopt;
        }
        case Shape::Kind::Record: return shapeRecord(shape, value);
    }
    return std::nullopt;
}

}  // namespace

Shape::Shape() : node_(makeNode(Kind::Any)) {}

Shape::Kind Shape::kind() const { return node_->kind; }
bool Shape::nullable() const { return node_->nullable; }
bool Shape::lenient() const { return node_->lenient; }
const std::vector<ShapeMember>& Shape::members() const { return node_->members; }
// Kinds without an element answer with the Any shape, so callers never hold a null node.
Shape Shape::element() const { return node_->element ? Shape(node_->element) : Shape(); }

// Changes a copy of the node, because the original may be shared: kNpcDraft.orNull() leaves
// kNpcDraft itself not nullable. The copy is shallow; members and element still point to the same
// nodes.
Shape Shape::orNull() const {
    auto node = std::make_shared<Node>(*node_);
    node->nullable = true;
    return Shape(std::move(node));
}

// Nullable wins over the kind, so a nullable record is null and not an object of zeros. Members
// marked omitEmpty are left out of a record's zero value, as shapeRecord would do.
Json Shape::zero() const {
    if (node_->nullable) return nullptr;
    switch (node_->kind) {
        case Kind::Integer: return 0;
        case Kind::Number: return 0;
        case Kind::Text: return "";
        case Kind::Boolean: return false;
        case Kind::Object:
        case Kind::Map: return Json::object();
        case Kind::Any: return nullptr;
        case Kind::List: return Json::array();
        case Kind::Record: {
            Json out = Json::object();
            for (const ShapeMember& member : node_->members)
                if (member.presence == Presence::Always) out.emplace(member.key, member.shape.zero());
            return out;
        }
    }
    return nullptr;
}

// `value` is only usable after success. An empty path means the value itself did not fit, which
// reads "the value is out of range" instead of naming a member.
Result<void> Shape::apply(Json& value) const {
    if (auto misfit = shapeValue(*this, value)) {
        if (misfit->path.empty()) return fail("the value " + misfit->what);
        return fail(fmt::format("\"{}\" {}", misfit->path, misfit->what));
    }
    return {};
}

Shape integer() { return Shape(makeNode(Shape::Kind::Integer)); }
Shape number() { return Shape(makeNode(Shape::Kind::Number)); }
Shape text() { return Shape(makeNode(Shape::Kind::Text)); }
Shape boolean() { return Shape(makeNode(Shape::Kind::Boolean)); }
Shape object() { return Shape(makeNode(Shape::Kind::Object)); }
Shape anyValue() { return Shape(makeNode(Shape::Kind::Any)); }

Shape lenientObject() {
    auto node = std::make_shared<Shape::Node>();
    node->kind = Shape::Kind::Object;
    node->lenient = true;
    return Shape(std::move(node));
}

// The element's node is shared, not copied; reaching it is why listOf and mapOf are friends of
// Shape.
Shape listOf(Shape element) {
    auto node = std::make_shared<Shape::Node>();
    node->kind = Shape::Kind::List;
    node->element = element.node_;
    return Shape(std::move(node));
}

Shape mapOf(Shape element) {
    auto node = std::make_shared<Shape::Node>();
    node->kind = Shape::Kind::Map;
    node->element = element.node_;
    return Shape(std::move(node));
}

// Members are shaped in the order given here, so with several misfits the first one listed is
// reported.
Shape record(std::vector<ShapeMember> members) {
    auto node = std::make_shared<Shape::Node>();
    node->kind = Shape::Kind::Record;
    node->members = std::move(members);
    return Shape(std::move(node));
}

// Errors of parsing are returned as they are; only a reply that parsed but does not fit gets the
// "decode reply" prefix.
Result<Json> decodeShapedReply(std::string_view bytes, const Shape& shape) {
    auto value = parseReply(bytes);
    if (!value) return std::unexpected(std::move(value.error()));
    if (auto shaped = shape.apply(*value); !shaped) return failWrapped("decode reply", shaped.error());
    return std::move(*value);
}

}  // namespace halvo::staff
