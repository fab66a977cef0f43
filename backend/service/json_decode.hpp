// Decoding service replies into records, with the rules the service and the
// launcher agree on: unknown members are ignored, absent members and JSON
// null keep the field's zero value, and a member of the wrong JSON type is a
// failure that names it ("decode reply: \"user.id\" is a string, want an
// integer").
//
// A record takes part by declaring, next to its type,
//
//     inline void decodeMembers(JsonDecoder& d, User& u) {
//         d("id", u.ID);
//         d("name", u.Name);
//     }
//
// and is then read with decodeReply<User>(bytes).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace halvo {

// What a JSON value is, as decode errors name it: "a string", "an array", "null"...
[[nodiscard]] std::string_view kindOf(const Json& value);

class JsonDecoder;

template <class T>
concept DecodableRecord = requires(JsonDecoder& d, T& record) { decodeMembers(d, record); };

class JsonDecoder {
public:
    JsonDecoder(const Json& object, std::string path) : object_(object), path_(std::move(path)) {}

    // Reads member `key` into `out` when present and not null.
    template <class T>
    void operator()(std::string_view key, T& out) {
        if (failed()) return;
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) return;
        decodeValue(*it, out, memberPath(key));
    }

    [[nodiscard]] bool failed() const { return error_.has_value(); }
    [[nodiscard]] const std::optional<Error>& error() const { return error_; }

    // One value of a known type, failing with a message that names `path`.
    void decodeValue(const Json& value, std::string& out, const std::string& path);
    void decodeValue(const Json& value, bool& out, const std::string& path);
    void decodeValue(const Json& value, std::int64_t& out, const std::string& path);
    void decodeValue(const Json& value, Json& out, const std::string& path);

    template <class T>
    void decodeValue(const Json& value, std::optional<T>& out, const std::string& path) {
        if (value.is_null()) {
            out.reset();
            return;
        }
        T inner{};
        decodeValue(value, inner, path);
        if (!failed()) out = std::move(inner);
    }

    template <class T>
    void decodeValue(const Json& value, std::vector<T>& out, const std::string& path) {
        if (!value.is_array()) return mismatch(value, "an array", path);
        out.clear();
        for (std::size_t i = 0; i < value.size() && !failed(); ++i) {
            T item{};
            if (!value[i].is_null()) decodeValue(value[i], item, path + "[" + std::to_string(i) + "]");
            out.push_back(std::move(item));
        }
    }

    template <class T>
    void decodeValue(const Json& value, std::map<std::string, T>& out, const std::string& path) {
        if (!value.is_object()) return mismatch(value, "an object", path);
        for (auto it = value.begin(); it != value.end() && !failed(); ++it) {
            T item{};
            if (!it->is_null()) decodeValue(*it, item, memberPathOf(path, it.key()));
            out[it.key()] = std::move(item);
        }
    }

    template <DecodableRecord T>
    void decodeValue(const Json& value, T& out, const std::string& path) {
        if (!value.is_object()) return mismatch(value, "an object", path);
        JsonDecoder inner(value, path);
        decodeMembers(inner, out);
        if (inner.error_) error_ = inner.error_;
    }

private:
    void mismatch(const Json& value, std::string_view want, const std::string& path);
    [[nodiscard]] std::string memberPath(std::string_view key) const { return memberPathOf(path_, key); }
    static std::string memberPathOf(const std::string& path, std::string_view key) {
        return path.empty() ? std::string(key) : path + "." + std::string(key);
    }

    const Json& object_;
    std::string path_;
    std::optional<Error> error_;
};

// The bytes as JSON: "unexpected end of JSON input" for an empty body,
// "invalid JSON reply at byte %d" for anything unparsable, "invalid JSON
// reply: number out of range" for a number beyond a double.
[[nodiscard]] Result<Json> parseReply(std::string_view bytes);

// The bytes decoded as a T (a record, a map, a list or a plain value).
template <class T>
[[nodiscard]] Result<T> decodeReply(std::string_view bytes) {
    auto parsed = parseReply(bytes);
    if (!parsed) return std::unexpected(parsed.error());
    T out{};
    if (parsed->is_null()) return out;
    Json holder = Json::object();
    JsonDecoder decoder(holder, {});
    decoder.decodeValue(*parsed, out, "");
    if (decoder.error()) return std::unexpected(*decoder.error());
    return out;
}

// Request bodies: ordered as written, invalid UTF-8 replaced rather than
// thrown on.
[[nodiscard]] std::string encodeRequestBody(const OrderedJson& value);

}  // namespace halvo
