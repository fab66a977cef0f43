// The common shape of a staff-tool request, written once. Each operation is
// one row of a table, read like the description of the operation:
//
//     {.name = "CacheGetItem",
//      .params = {integerArg("id")},
//      .checks = {signedIn(), nonNegative("id", "invalid id {}")},
//      .request = getJSONWithLimit("/launcher/admin/cache/items/{id}", 10s, kOneMiB),
//      .reply = json(kCacheItemDetail)}
//
// Running a row (runStaffRequest):
//  1. the page's arguments are converted to the parameter types, with the
//     bridge's own texts for a wrong count or type;
//  2. the checks run in the order written, the first failing one ends the
//     call with its text and nothing is sent (the sign-in check is one of
//     them, so its place is explicit);
//  3. the path's "{name}" placeholders take the arguments: numbers in
//     decimal, text escaped as one path segment; the query keys go out
//     form-encoded in alphabetical order, each by its rule (no "?" when
//     no key is sent);
//  4. the request goes out through the row's request helper with its
//     time-out and body limit and the launcher token as bearer (when there
//     is one); a JSON body holds exactly the keys written, in that order;
//  5. a failure of the helper is returned unchanged; a reply is decoded by
//     the row's reply rule (a record shape, or the raw bytes as text, as
//     Base64 or as a PNG data URL), then handed to an optional conversion.
//
// Rows are plain data, built once and never changed; any thread may run
// them at the same time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/json_text.hpp"
#include "service/service_client.hpp"
#include "staff/record_shape.hpp"

namespace halvo {
class ConfigStore;
}

namespace halvo::staff {

// --- parameters -----------------------------------------------------------

enum class ParamType {
    Integer,      // a whole number (64-bit)
    Text,
    Boolean,
    IntegerList,  // a JSON list of whole numbers, or null
    Shaped,       // a JSON value normalised by a shape
};

struct Param {
    std::string name;
    ParamType type = ParamType::Text;
    Shape shape;  // Shaped only
};

[[nodiscard]] Param integerArg(std::string name);
[[nodiscard]] Param textArg(std::string name);
[[nodiscard]] Param boolArg(std::string name);
[[nodiscard]] Param idListArg(std::string name);
[[nodiscard]] Param shapedArg(std::string name, Shape shape);

// The converted arguments of one call, by parameter name, and the launcher
// token read when the call started.
class CallArgs {
public:
    CallArgs(std::string token, std::vector<std::pair<std::string, Json>> values)
        : token_(std::move(token)), values_(std::move(values)) {}

    [[nodiscard]] const std::string& token() const { return token_; }
    [[nodiscard]] const Json& operator[](std::string_view name) const;
    [[nodiscard]] std::int64_t integer(std::string_view name) const;
    [[nodiscard]] const std::string& text(std::string_view name) const;
    [[nodiscard]] bool flag(std::string_view name) const;

private:
    std::string token_;
    std::vector<std::pair<std::string, Json>> values_;
};

// --- checks ---------------------------------------------------------------

// A failing check gives its message; a passing one nothing.
struct Check {
    std::function<std::optional<std::string>(const CallArgs&)> test;
};

inline constexpr std::int64_t kMaxInteger = std::numeric_limits<std::int64_t>::max();

// "not signed in" when the launcher token is empty (presence only).
[[nodiscard]] Check signedIn();
// Messages may hold "{}" for the offending number.
[[nodiscard]] Check nonNegative(std::string param, std::string message);
[[nodiscard]] Check between(std::string param, std::int64_t lo, std::int64_t hi, std::string message);
// Text: not empty. List: not null and not empty.
[[nodiscard]] Check notEmpty(std::string param, std::string message);
[[nodiscard]] Check oneOf(std::string param, std::vector<std::string> allowed, std::string message);
// The number of entries of a list parameter (null counts as none).
[[nodiscard]] Check countBetween(std::string param, std::size_t lo, std::size_t hi, std::string message);
[[nodiscard]] Check custom(std::function<std::optional<std::string>(const CallArgs&)> test);

// --- the request ----------------------------------------------------------

// The request helpers of the service client, by the names they go by.
enum class Helper { GetJSONWithLimit, PostJSONWithLimit, PutJSON, DeleteJSON, GetRaw };

struct Request {
    Helper helper = Helper::GetJSONWithLimit;
    std::string path;  // under the API base; "{name}" takes an argument
    std::chrono::milliseconds timeout{0};
    std::int64_t limit = 0;
};

[[nodiscard]] Request getJSONWithLimit(std::string path, std::chrono::milliseconds timeout, std::int64_t limit);
[[nodiscard]] Request postJSONWithLimit(std::string path, std::chrono::milliseconds timeout, std::int64_t limit);
// These three always use the helper's own time-out and limit.
[[nodiscard]] Request putJSON(std::string path);     // 15 s, 1 MiB
[[nodiscard]] Request deleteJSON(std::string path);  // 15 s, 1 MiB
[[nodiscard]] Request getRaw(std::string path);      // 15 s, 16 MiB (64 KiB read on failure)

// How a query key takes its value.
struct QueryRule {
    enum class Kind {
        Always,      // text, sent also when empty
        NotEmpty,    // text, left out entirely when empty
        OneWhenTrue, // "1" when the flag is true, else left out
        TrueFalse,   // "true" or "false"
        Number,      // the number unchanged
        Clamped,     // the number when it lies in lo..hi, else the fallback
        InRange,     // the number when it lies in lo..hi, else left out
        Bounded,     // the number raised to lo or lowered to hi
        Custom,      // what `value` makes of the argument (nullopt: left out)
    };
    Kind kind = Kind::Always;
    std::int64_t lo = 0, hi = 0, fallback = 0;
    std::optional<std::string> (*value)(const Json& arg) = nullptr;  // Custom only
};

inline constexpr QueryRule always{QueryRule::Kind::Always};
inline constexpr QueryRule whenNotEmpty{QueryRule::Kind::NotEmpty};
inline constexpr QueryRule oneWhenTrue{QueryRule::Kind::OneWhenTrue};
inline constexpr QueryRule trueOrFalse{QueryRule::Kind::TrueFalse};
inline constexpr QueryRule unchanged{QueryRule::Kind::Number};
[[nodiscard]] constexpr QueryRule clamped(std::int64_t lo, std::int64_t hi, std::int64_t fallback) {
    return QueryRule{QueryRule::Kind::Clamped, lo, hi, fallback};
}
[[nodiscard]] constexpr QueryRule onlyWithin(std::int64_t lo, std::int64_t hi) {
    return QueryRule{QueryRule::Kind::InRange, lo, hi, 0};
}
[[nodiscard]] constexpr QueryRule boundedTo(std::int64_t lo, std::int64_t hi) {
    return QueryRule{QueryRule::Kind::Bounded, lo, hi, 0};
}
[[nodiscard]] constexpr QueryRule customValue(std::optional<std::string> (*value)(const Json& arg)) {
    return QueryRule{QueryRule::Kind::Custom, 0, 0, 0, value};
}
// The paging rule of the list operations: page 1 or more, else 1; per 1 to
// 500, else 200.
inline constexpr QueryRule pageRule = clamped(1, kMaxInteger, 1);
inline constexpr QueryRule perRule = clamped(1, 500, 200);

struct QueryKey {
    QueryKey(std::string key, QueryRule rule, std::string param = {}, std::string unless = {})
        : key(std::move(key)), rule(rule), param(param.empty() ? this->key : std::move(param)),
          unless(std::move(unless)) {}
    std::string key;
    QueryRule rule;
    std::string param;
    std::string unless;  // when set: the key is left out while this flag argument is true
};

// What a body key holds.
struct BodyValue {
    enum class Kind { Arg, ArgOrDefault, ArgWhen, ArgWhenGiven, ArgWhenFalse, Member, Constant };
    Kind kind = Kind::Arg;
    std::string param;
    Json value;            // Constant: the value; ArgOrDefault: the default for empty text
    std::string whenParam;  // ArgWhen: sent only when this text argument ...
    std::string whenEquals;  // ... equals this
                            // ArgWhenGiven: only when this argument is given
                            // (not empty text, not null); ArgWhenFalse: only
                            // when this flag is false; Member: the
                            // member of this name of the argument
};

[[nodiscard]] BodyValue arg(std::string param);
[[nodiscard]] BodyValue argOr(std::string param, Json fallback);
[[nodiscard]] BodyValue argWhen(std::string param, std::string whenParam, std::string whenEquals);
// Sent only when `whenParam` (`param` itself when left out) is given: text
// that is not empty, any value but null.
[[nodiscard]] BodyValue argWhenGiven(std::string param, std::string whenParam = {});
// Sent only when the flag `whenParam` is false.
[[nodiscard]] BodyValue argUnless(std::string param, std::string whenParam);
// The member `member` of the object argument `param` (a body spelled out
// from a record the page sends whole).
[[nodiscard]] BodyValue memberOf(std::string param, std::string member);
[[nodiscard]] BodyValue constant(Json value);

struct BodyKey {
    // A key holding the argument of the same name.
    BodyKey(const char* key) : key(key), value(arg(key)) {}  // NOLINT: rows read better without arg()
    BodyKey(std::string key, BodyValue value) : key(std::move(key)), value(std::move(value)) {}
    std::string key;
    BodyValue value;
};

// --- the reply ------------------------------------------------------------

struct Reply {
    enum class Kind { Shaped, Text, Base64, PngDataURL };
    Kind kind = Kind::Shaped;
    Shape shape;
    // Applied to the decoded reply; may fail.
    std::function<Result<Json>(Json)> then;
    // Applied to the body bytes before anything else; a text fails the call.
    std::function<std::optional<std::string>(std::string_view bytes)> bodyCheck{};
};

[[nodiscard]] Reply json(Shape shape, std::function<Result<Json>(Json)> then = {});
[[nodiscard]] Reply rawText();     // the body bytes as text, untouched
[[nodiscard]] Reply base64Text();  // standard Base64 with "=" fill
[[nodiscard]] Reply pngDataURL();  // "data:image/png;base64," and Base64
// `reply`, failing with `message` unless the body starts with the PNG
// signature.
[[nodiscard]] Reply pngSigned(Reply reply, std::string message);

// --- a row ----------------------------------------------------------------

// Members left out of a row are empty: no parameters, no checks, no query,
// no body keys (a request with a body then sends {}).
struct StaffRequest {
    std::string name{};  // the bound method
    std::vector<Param> params{};
    std::vector<Check> checks{};
    Request request{};
    std::vector<QueryKey> query{};
    std::vector<BodyKey> body{};
    Reply reply{};
};

// What running a row needs. References must outlive every call.
struct StaffEnv {
    ServiceClient& client;
    const ConfigStore& config;
    ServiceEndpoints endpoints;

    // The service base URL, "/api" and `path`.
    [[nodiscard]] std::string apiURL(std::string_view path) const;
};

[[nodiscard]] Result<Json> runStaffRequest(const StaffEnv& env, const StaffRequest& row, const Json& args);
// The same answer as JSON text, for the bridge: a shaped reply without a
// conversion is written straight from the reply bytes (shaped_text.hpp),
// which is what makes large lists cheap; other replies are printed from
// their tree. Errors are runStaffRequest's.
[[nodiscard]] Result<JsonText> runStaffRequestText(const StaffEnv& env, const StaffRequest& row, const Json& args);

// Pieces of the common shape for hand-written operations.

// Percent-encoding of one path segment: "/", "?" and everything outside
// the unreserved characters and "$&+:=@" are escaped, and so is a segment
// that is only "." or "..", so that it stays a name and never moves the
// request to another path.
[[nodiscard]] std::string pathSegmentEscape(std::string_view text);
// "a=1&b=x+y": form-encoded pairs in the order given.
[[nodiscard]] std::string encodeQuery(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace halvo::staff
