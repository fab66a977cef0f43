/*
 * Rewrites a JSON reply into the text its shape prescribes without building a nlohmann tree.
 * buildPlan turns the Shape into linked Plan nodes, and writeShaped walks plan and parsed document
 * side by side, appending to one string. Each writer also reports whether its value was empty,
 * which writeRecord needs to leave members out. A value that does not fit ends the walk with
 * Misfit, and decodeShapedReplyText then decodes the same bytes through decodeShapedReply, which
 * supplies the error.
 */
#include "staff/shaped_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <limits>

#include "base/json_fast.hpp"

namespace halvo::staff {

namespace {

// A shape prepared for writing: record members in the order the answer
// lists them (a nlohmann object's, by key) and the zero value as text.
struct Plan {
    Shape::Kind kind = Shape::Kind::Any;
    bool nullable = false;
    bool lenient = false;
    // Written in place of a missing member, or of a null where the shape is not nullable.
    std::string zeroText;
    bool zeroEmpty = true;
    // Set for List and Map only and null for other kinds; it points into the deque given to
    // buildPlan, so that deque must outlive the plan.
    const Plan* element = nullptr;
    struct Member {
        std::string key;
        std::string keyText;  // the key written as JSON, with its colon
        Presence presence = Presence::Always;
        const Plan* plan = nullptr;
    };
    std::vector<Member> members;
};

// Has to agree with isEmptyElement, so that a member filled in from its zero value is left out
// under the same rule as one that arrived holding 0, false or empty text.
bool isEmptyJson(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return true;
        case Json::value_t::boolean: return !value.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return value == 0;
        case Json::value_t::string: return value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return value.empty();
        default: return false;
    }
}

// Plans live in a deque so that pointers to them stay put while it grows.
const Plan* buildPlan(const Shape& shape, std::deque<Plan>& plans) {
    Plan& plan = plans.emplace_back();
    plan.kind = shape.kind();
    plan.nullable = shape.nullable();
    plan.lenient = shape.lenient();
    const Json zero = shape.zero();
    plan.zeroText = zero.dump();
    plan.zeroEmpty = isEmptyJson(zero);
    if (plan.kind == Shape::Kind::List || plan.kind == Shape::Kind::Map) plan.element = buildPlan(shape.element(), plans);
    for (const ShapeMember& member : shape.members()) {
        std::string keyText;
        // Keys are escaped here once per plan, so a list of 10,000 records only copies the
        // finished text.
        appendJsonString(keyText, member.key);
        keyText.push_back(':');
        plan.members.push_back({member.key, std::move(keyText), member.presence, buildPlan(member.shape, plans)});
    }
    // Plain byte order, as in nlohmann's default object: "Z" comes before "a". Both ways of
    // producing the answer then list the members alike.
    std::sort(plan.members.begin(), plan.members.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return &plan;
}

// Misfit means `out` holds unfinished text that must be thrown away. Empty means something was
// written but it is the kind's empty value; the caller decides whether it stays.
enum class Written { Misfit, Empty, Value };

// The most members a record may have for the fast writer to track which it
// has seen; wider records go the old way.
constexpr std::size_t kMaxTrackedMembers = 64;

Written writeShaped(const Plan& plan, simdjson::dom::element value, std::string& out);

// Works in two passes, since the reply's key order is not the plan's: first find each member's
// value, then write in plan order. With members a and b, {"b":1,"x":2,"a":3,"b":4} becomes
// {"a":3,"b":4}; the unknown x is dropped.
Written writeRecord(const Plan& plan, simdjson::dom::element value, std::string& out) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return Written::Misfit;
    const std::size_t count = plan.members.size();
    if (count > kMaxTrackedMembers) return Written::Misfit;
    // The last of repeated keys counts, as it does for nlohmann.
    std::array<simdjson::dom::element, kMaxTrackedMembers> found;
    // Must start all false: an entry of `found` is read only where its flag was set.
    std::array<bool, kMaxTrackedMembers> seen{};
    for (auto field : object) {
        for (std::size_t i = 0; i < count; ++i) {
            if (plan.members[i].key == field.key) {
                found[i] = field.value;
                seen[i] = true;
                break;
            }
        }
    }
    out.push_back('{');
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        const Plan::Member& member = plan.members[i];
        // Taken before the comma, so that cutting back to it removes comma, key and value
        // together: {"a":1,"b":0 becomes {"a":1 again when b is left out.
        const std::size_t mark = out.size();
        if (any) out.push_back(',');
        out += member.keyText;
        Written written;
        if (seen[i]) {
            written = writeShaped(*member.plan, found[i], out);
            if (written == Written::Misfit) return written;
        } else {
            out += member.plan->zeroText;
            written = member.plan->zeroEmpty ? Written::Empty : Written::Value;
        }
        // Both conditions are needed: an empty member whose presence is Always stays in the answer
        // with its zero value.
        if (member.presence == Presence::OmitEmpty && written == Written::Empty) {
            out.resize(mark);
            continue;
        }
        any = true;
    }
    out.push_back('}');
    // A record is empty only when no member stayed. A nested one that shrank to {} can therefore
    // be left out by its parent, while {"n":0} with an Always member counts as a value.
    return any ? Written::Value : Written::Empty;
}

Written writeMap(const Plan& plan, simdjson::dom::object object, std::string& out) {
    const auto members = membersInOrder(object);
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first) out.push_back(',');
        first = false;
        appendJsonString(out, key);
        out.push_back(':');
        // Only a misfit matters here; entries with empty values are kept, so {"a":0} is written
        // whole and counts as a value.
        if (writeShaped(*plan.element, value, out) == Written::Misfit) return Written::Misfit;
    }
    out.push_back('}');
    return members.empty() ? Written::Empty : Written::Value;
}

// Whether a value handed on as it came holds its zero value.
bool isEmptyElement(simdjson::dom::element value) {
    using Type = simdjson::dom::element_type;
    switch (value.type()) {
        case Type::ARRAY: return simdjson::dom::array(value).size() == 0;
        case Type::OBJECT: return simdjson::dom::object(value).size() == 0;
        case Type::INT64: return std::int64_t(value) == 0;
        case Type::UINT64: return std::uint64_t(value) == 0;
        // Negative zero compares equal to 0 and so counts as empty too.
        case Type::DOUBLE: return double(value) == 0;
        case Type::STRING: return std::string_view(value).empty();
        case Type::BOOL: return !bool(value);
        case Type::NULL_VALUE: return true;
    }
    return false;
}

Written writeShaped(const Plan& plan, simdjson::dom::element value, std::string& out) {
    using Type = simdjson::dom::element_type;
    const Type type = value.type();
    // Handled before the kinds, so a null is never a misfit: it stays null where the shape is
    // nullable and otherwise becomes the zero text.
    if (type == Type::NULL_VALUE) {
        if (plan.nullable) {
            out += "null";
            return Written::Empty;
        }
        out += plan.zeroText;
        return plan.zeroEmpty ? Written::Empty : Written::Value;
    }
    switch (plan.kind) {
        case Shape::Kind::Integer: {
            // Above the int64 range simdjson reports UINT64: out of range
            // for the shape, and that text is the old path's to give.
            if (type != Type::INT64) return Written::Misfit;
            // A number written as 5.0 arrives as DOUBLE and has already been turned away above,
            // even though its value is whole.
            const std::int64_t n = std::int64_t(value);
            appendJsonNumber(out, value);
            return n == 0 ? Written::Empty : Written::Value;
        }
        case Shape::Kind::Number:
            if (type != Type::INT64 && type != Type::UINT64 && type != Type::DOUBLE) return Written::Misfit;
            appendJsonNumber(out, value);
            return isEmptyElement(value) ? Written::Empty : Written::Value;
        case Shape::Kind::Text: {
            if (type != Type::STRING) return Written::Misfit;
            const std::string_view text(value);
            appendJsonString(out, text);
            return text.empty() ? Written::Empty : Written::Value;
        }
        case Shape::Kind::Boolean: {
            if (type != Type::BOOL) return Written::Misfit;
            const bool flag(value);
            out += flag ? "true" : "false";
            return flag ? Written::Value : Written::Empty;
        }
        case Shape::Kind::Object:
            if (type != Type::OBJECT) {
                // A lenient shape accepts a value of the wrong type, such as [] or "", and answers
                // {} for it.
                if (!plan.lenient) return Written::Misfit;
                out += "{}";
                return Written::Empty;
            }
            appendJsonValue(out, value);
            return isEmptyElement(value) ? Written::Empty : Written::Value;
        case Shape::Kind::Any:
            appendJsonValue(out, value);
            return isEmptyElement(value) ? Written::Empty : Written::Value;
        case Shape::Kind::List: {
            if (type != Type::ARRAY) return Written::Misfit;
            out.push_back('[');
            // Also serves as the emptiness test at the end: it is still true only if no item came.
            // [0,0] is a value, whatever its items hold.
            bool first = true;
            for (simdjson::dom::element item : simdjson::dom::array(value)) {
                if (!first) out.push_back(',');
                first = false;
                if (writeShaped(*plan.element, item, out) == Written::Misfit) return Written::Misfit;
            }
            out.push_back(']');
            return first ? Written::Empty : Written::Value;
        }
        case Shape::Kind::Map:
            if (type != Type::OBJECT) return Written::Misfit;
            return writeMap(plan, simdjson::dom::object(value), out);
        case Shape::Kind::Record: return writeRecord(plan, value, out);
    }
    return Written::Misfit;
}

}  // namespace

// An empty result does not say why: the bytes may not parse, a value may not fit, or a record may
// have too many members to track. It is a signal to take the slower path, not an error in itself.
std::optional<std::string> shapeReplyFast(std::string_view bytes, const Shape& shape) {
    // The parsed document refers to memory the parser owns, so the parser has to live until
    // writing is done.
    FastJsonParser parser;
    simdjson::dom::element document;
    if (!parser.parse(bytes, document)) return std::nullopt;
    std::deque<Plan> plans;
    const Plan* plan = buildPlan(shape, plans);
    std::string out;
    // A starting size only; filled-in members can make the answer longer than the reply.
    out.reserve(bytes.size());
    if (writeShaped(*plan, document, out) == Written::Misfit) return std::nullopt;
    return out;
}

Result<std::string> decodeShapedReplyText(std::string_view bytes, const Shape& shape) {
    if (auto text = shapeReplyFast(bytes, shape)) return std::move(*text);
    auto decoded = decodeShapedReply(bytes, shape);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // Compact output with non-ASCII text left unescaped. The replace handler puts U+FFFD where a
    // string holds invalid UTF-8; the default handler would throw.
    return decoded->dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace halvo::staff
