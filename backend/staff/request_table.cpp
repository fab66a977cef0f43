/*
 * Runs a table row as one HTTP exchange. Positional JSON arguments are converted into named
 * CallArgs, the row's checks test them, and path, query and body are filled from them by name; the
 * bytes that come back are then decoded as the row's reply says. The short builder functions only
 * produce the data of a row, and fetchReply interprets it. The order matters: a failed conversion,
 * check or placeholder returns before anything is sent. Both run functions share fetchReply and
 * differ in whether they return a JSON value or its text.
 */
#include "staff/request_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/url.hpp"
#include "bridge/method_table.hpp"
#include "staff/base64.hpp"
#include "staff/shaped_text.hpp"
#include "state/config.hpp"

namespace halvo::staff {

namespace {

// What CallArgs answers for an unknown name. It has to outlive the calls, as it is returned by
// reference.
const Json kNull;

// Converts one argument to its declared type. `where` names the row and the position and opens the
// error text, as in "CacheGetNpc: argument 1".
Result<Json> convertArg(const Param& param, const Json& value, const std::string& where) {
    using namespace bridge_detail;
    switch (param.type) {
        case ParamType::Integer: {
            auto v = ArgConverter<std::int64_t>::from(value, where);
            if (!v) return std::unexpected(v.error());
            return Json(*v);
        }
        case ParamType::Text: {
            auto v = ArgConverter<std::string>::from(value, where);
            if (!v) return std::unexpected(v.error());
            return Json(std::move(*v));
        }
        case ParamType::Boolean: {
            auto v = ArgConverter<bool>::from(value, where);
            if (!v) return std::unexpected(v.error());
            return Json(*v);
        }
        case ParamType::IntegerList: {
            // A null list stays null and does not become [], so the body can carry the difference;
            // countBetween counts both as 0 entries.
            if (value.is_null()) return Json(nullptr);
            if (!value.is_array()) return fail(where + " must be a list of integers");
            Json out = Json::array();
            for (const Json& item : value) {
                // One bad entry fails the whole list; nothing is skipped.
                auto v = ArgConverter<std::int64_t>::from(item, where + " entry");
                if (!v) return std::unexpected(v.error());
                out.push_back(*v);
            }
            return out;
        }
        case ParamType::Shaped: {
            // Shaped on a copy, because the caller's arguments are const and a failed apply leaves
            // its value partly moved from. After success the record has its absent members filled
            // in, and that is the form the body sends.
            Json out = value;
            if (auto shaped = param.shape.apply(out); !shaped) return failWrapped(where, shaped.error());
            return out;
        }
    }
    return fail(where + " has the wrong type");
}

// Pairs the arguments with the row's parameters by position. The token is stored with them, so the
// checks and the exchange use the same one even if the configuration changes meanwhile.
Result<CallArgs> convertArgs(const StaffRequest& row, const Json& args, std::string token) {
    const std::size_t expected = row.params.size();
    const std::size_t got = args.is_array() ? args.size() : 0;
    // The count must match exactly: there are no optional arguments, and a caller passes null
    // where there is no value. Anything but an array is refused, also for a row without
    // parameters.
    if (!args.is_array() || got != expected)
        return fail(fmt::format("{}: expected {} argument{}, got {}", row.name, expected, expected == 1 ? "" : "s", got));
    std::vector<std::pair<std::string, Json>> values;
    values.reserve(expected);
    for (std::size_t i = 0; i < expected; ++i) {
        auto value = convertArg(row.params[i], args[i], fmt::format("{}: argument {}", row.name, i + 1));
        if (!value) return std::unexpected(value.error());
        values.emplace_back(row.params[i].name, std::move(*value));
    }
    return CallArgs(std::move(token), std::move(values));
}

// fmt::runtime is needed because the text comes from the table and cannot be checked at compile
// time. "invalid id {}" with -3 gives "invalid id -3"; a text without a placeholder is used as it
// stands, and a malformed one throws.
std::string formatMessage(const std::string& message, std::int64_t number) {
    return fmt::format(fmt::runtime(message), number);
}

// The path with its placeholders filled in.
Result<std::string> fillPath(const std::string& pattern, const CallArgs& args) {
    std::string out;
    out.reserve(pattern.size() + 16);
    std::size_t at = 0;
    // Each round copies the text up to the next "{" and then the argument named between the
    // braces. With id 7, "/npcs/{id}/validate" becomes "/npcs/", then "/npcs/7", and the last
    // round adds "/validate".
    while (at < pattern.size()) {
        std::size_t open = pattern.find('{', at);
        if (open == std::string::npos) {
            out.append(pattern, at);
            break;
        }
        std::size_t close = pattern.find('}', open);
        if (close == std::string::npos) return fail("staff request: unclosed placeholder in " + pattern);
        out.append(pattern, at, open - at);
        // An unknown name yields null here and so ends in the error below, as do booleans, lists
        // and records. Texts are escaped so that they remain a single path segment.
        const Json& value = args[std::string_view(pattern).substr(open + 1, close - open - 1)];
        if (value.is_number_integer()) out += std::to_string(value.get<std::int64_t>());
        else if (value.is_string()) out += pathSegmentEscape(value.get_ref<const std::string&>());
        else return fail("staff request: no argument for a placeholder of " + pattern);
        at = close + 1;
    }
    return out;
}

// Anything that is not an integer gives an empty text, so a Number key is then sent as "key=".
std::string integerText(const Json& value) {
    return value.is_number_integer() ? std::to_string(value.get<std::int64_t>()) : std::string{};
}

// Applies each key's rule to its argument. Some rules always send the key, others leave it out
// when the value does not qualify.
std::string queryString(const std::vector<QueryKey>& keys, const CallArgs& args) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(keys.size());
    for (const QueryKey& q : keys) {
        // `unless` names a boolean argument that suppresses the key when true; a missing one
        // counts as false.
        if (!q.unless.empty() && args.flag(q.unless)) continue;
        const Json& value = args[q.param];
        switch (q.rule.kind) {
            // Sent even when empty, so the service sees "search=" and not a missing key.
            case QueryRule::Kind::Always: pairs.emplace_back(q.key, value.is_string() ? value.get<std::string>() : ""); break;
            case QueryRule::Kind::NotEmpty:
                if (value.is_string() && !value.get_ref<const std::string&>().empty())
                    pairs.emplace_back(q.key, value.get<std::string>());
                break;
            case QueryRule::Kind::OneWhenTrue:
                if (value.is_boolean() && value.get<bool>()) pairs.emplace_back(q.key, "1");
                break;
            case QueryRule::Kind::TrueFalse:
                pairs.emplace_back(q.key, value.is_boolean() && value.get<bool>() ? "true" : "false");
                break;
            case QueryRule::Kind::Number: pairs.emplace_back(q.key, integerText(value)); break;
            case QueryRule::Kind::Clamped: {
                std::int64_t n = value.is_number_integer() ? value.get<std::int64_t>() : q.rule.fallback;
                // A value outside the range goes to the fallback, not to the nearer limit. With
                // limits 1 and 100 and fallback 20, 500 becomes 20, where Bounded would send 100.
                if (n < q.rule.lo || n > q.rule.hi) n = q.rule.fallback;
                pairs.emplace_back(q.key, std::to_string(n));
                break;
            }
            case QueryRule::Kind::InRange:
                // Out of range means the key is left out altogether, with no substitute.
                if (value.is_number_integer() && value.get<std::int64_t>() >= q.rule.lo &&
                    value.get<std::int64_t>() <= q.rule.hi)
                    pairs.emplace_back(q.key, integerText(value));
                break;
            case QueryRule::Kind::Bounded: {
                // Without an integer the lower limit is sent. std::clamp requires lo <= hi, so a
                // row must keep them in that order.
                const std::int64_t n = value.is_number_integer() ? value.get<std::int64_t>() : q.rule.lo;
                pairs.emplace_back(q.key, std::to_string(std::clamp(n, q.rule.lo, q.rule.hi)));
                break;
            }
            case QueryRule::Kind::Custom:
                // The function decides both the text and whether the key is sent: nullopt leaves
                // it out, as does a rule without a function.
                if (auto text = q.rule.value ? q.rule.value(value) : std::nullopt) pairs.emplace_back(q.key, std::move(*text));
                break;
        }
    }
    // Sorted by key, so the row's order does not show in the URL: search, page and per come out as
    // page, per, search. The stable sort keeps repeated keys in the order of the row.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return encodeQuery(pairs);
}

// True for "" only; null is not an empty text here.
bool isEmptyText(const Json& value) { return value.is_string() && value.get_ref<const std::string&>().empty(); }

// Builds the body from the row's keys. A plain Arg is always written, as null if the argument is
// null, while the conditional kinds leave the key out when their condition fails. The service can
// therefore tell "null" from "not sent".
OrderedJson requestBody(const std::vector<BodyKey>& keys, const CallArgs& args) {
    OrderedJson body = OrderedJson::object();
    for (const BodyKey& k : keys) {
        const BodyValue& v = k.value;
        switch (v.kind) {
            case BodyValue::Kind::Arg: body[k.key] = args[v.param]; break;
            case BodyValue::Kind::ArgOrDefault: {
                const Json& value = args[v.param];
                // The default replaces only an empty text; a null argument is sent as null.
                body[k.key] = isEmptyText(value) ? v.value : value;
                break;
            }
            case BodyValue::Kind::ArgWhen: {
                const Json& when = args[v.whenParam];
                if (when.is_string() && when.get_ref<const std::string&>() == v.whenEquals) body[k.key] = args[v.param];
                break;
            }
            case BodyValue::Kind::ArgWhenGiven: {
                // Without a `whenParam` the argument is its own condition. Given means neither
                // null nor "", so 0, false and [] are still sent.
                const Json& when = args[v.whenParam.empty() ? v.param : v.whenParam];
                if (!when.is_null() && !isEmptyText(when)) body[k.key] = args[v.param];
                break;
            }
            case BodyValue::Kind::ArgWhenFalse:
                // A flag that is missing or not a boolean counts as false, so the key is sent
                // then.
                if (!args.flag(v.whenParam)) body[k.key] = args[v.param];
                break;
            case BodyValue::Kind::Member: {
                const Json& object = args[v.param];
                // For this kind `whenParam` holds the name of the member to take. If the argument
                // is not an object or lacks the member, the key is sent as null.
                auto it = object.is_object() ? object.find(v.whenParam) : object.end();
                body[k.key] = object.is_object() && it != object.end() ? *it : Json(nullptr);
                break;
            }
            case BodyValue::Kind::Constant: body[k.key] = v.value; break;
        }
    }
    return body;
}

// What a helper fixes for its requests, beyond the path, timeout and limit of the row. The views
// point at string literals and so do not dangle.
struct HelperCall {
    std::string_view method;
    std::string_view accept;
    bool sendsBody;
    // Passed to the exchange beside the row's own limit; only GetRaw sets it, to 65536 bytes.
    std::optional<std::int64_t> errorLimit;
};

// `sendsBody` decides whether a row's body keys are looked at: they are ignored for both GET
// helpers. DELETE does send one, which rows use to pass on the expected revision.
HelperCall helperCall(Helper helper) {
    switch (helper) {
        case Helper::GetJSONWithLimit: return {"GET", "application/json", false, std::nullopt};
        case Helper::PostJSONWithLimit: return {"POST", "application/json", true, std::nullopt};
        case Helper::PutJSON: return {"PUT", "application/json", true, std::nullopt};
        case Helper::DeleteJSON: return {"DELETE", "application/json", true, std::nullopt};
        case Helper::GetRaw: return {"GET", "application/octet-stream, image/png, */*", false, 64 * 1024};
    }
    return {"GET", "application/json", false, std::nullopt};
}

Result<Json> decodeReply(const Reply& reply, std::string bytes) {
    // The check sees the raw bytes, so it has to run before the cases below move or encode them.
    // Its message becomes the error as it stands.
    if (reply.bodyCheck)
        if (auto message = reply.bodyCheck(bytes)) return fail(std::move(*message));
    Json out;
    switch (reply.kind) {
        case Reply::Kind::Shaped: {
            auto decoded = decodeShapedReply(bytes, reply.shape);
            if (!decoded) return decoded;
            out = std::move(*decoded);
            break;
        }
        // The bytes become a JSON string without a check of their encoding; runStaffRequestText
        // deals with invalid UTF-8 when it writes the text.
        case Reply::Kind::Text: out = std::move(bytes); break;
        case Reply::Kind::Base64: out = encodeBase64(bytes); break;
        case Reply::Kind::PngDataURL: out = "data:image/png;base64," + encodeBase64(bytes); break;
    }
    // The step gets the decoded value and may still fail. What it returns is final and is not
    // shaped again.
    if (reply.then) return reply.then(std::move(out));
    return out;
}

}  // namespace

// --- parameters -----------------------------------------------------------

Param integerArg(std::string name) { return {std::move(name), ParamType::Integer, {}}; }
Param textArg(std::string name) { return {std::move(name), ParamType::Text, {}}; }
Param boolArg(std::string name) { return {std::move(name), ParamType::Boolean, {}}; }
Param idListArg(std::string name) { return {std::move(name), ParamType::IntegerList, {}}; }
Param shapedArg(std::string name, Shape shape) { return {std::move(name), ParamType::Shaped, std::move(shape)}; }

// A linear search over the few arguments of a call. A null result can mean either a null argument
// or a name the row does not declare. The reference is valid as long as this object.
const Json& CallArgs::operator[](std::string_view name) const {
    for (const auto& [key, value] : values_)
        if (key == name) return value;
    return kNull;
}

// Gives 0 for a missing or non-integer value. A check with a misspelt parameter name would
// therefore test 0, so names in a row must match its parameters.
std::int64_t CallArgs::integer(std::string_view name) const {
    const Json& v = (*this)[name];
    return v.is_number_integer() ? v.get<std::int64_t>() : 0;
}

// Falls back to a static empty string, because a reference to a temporary would dangle.
const std::string& CallArgs::text(std::string_view name) const {
    static const std::string empty;
    const Json& v = (*this)[name];
    return v.is_string() ? v.get_ref<const std::string&>() : empty;
}

// Only a JSON true counts; 1 and "true" do not.
bool CallArgs::flag(std::string_view name) const {
    const Json& v = (*this)[name];
    return v.is_boolean() && v.get<bool>();
}

// --- checks ---------------------------------------------------------------

Check signedIn() {
    // Tests only that there is a token; whether it is still valid is for the service to say.
    return {[](const CallArgs& a) -> std::optional<std::string> {
        if (a.token().empty()) return "not signed in";
        return std::nullopt;
    }};
}

Check nonNegative(std::string param, std::string message) {
    return between(std::move(param), 0, kMaxInteger, std::move(message));
}

// Both limits are allowed values. The lambda captures copies, since the check stays in the table
// long after this call.
Check between(std::string param, std::int64_t lo, std::int64_t hi, std::string message) {
    return {[=](const CallArgs& a) -> std::optional<std::string> {
        std::int64_t n = a.integer(param);
        if (n < lo || n > hi) return formatMessage(message, n);
        return std::nullopt;
    }};
}

// Refuses null, "" and []; 0, false and {} pass. A name the row does not declare reads as null and
// is refused too.
Check notEmpty(std::string param, std::string message) {
    return {[=](const CallArgs& a) -> std::optional<std::string> {
        const Json& v = a[param];
        // nlohmann's empty() is false for a string, even for "", so it catches only arrays here
        // and the text needs its own test through get_ref.
        if (v.is_null() || ((v.is_string() || v.is_array()) && v.empty()) ||
            (v.is_string() && v.get_ref<const std::string&>().empty()))
            return message;
        return std::nullopt;
    }};
}

// Compares exactly, including case. A null or missing text is compared as "", so it passes only if
// "" is among the allowed values.
Check oneOf(std::string param, std::vector<std::string> allowed, std::string message) {
    return {[=](const CallArgs& a) -> std::optional<std::string> {
        if (std::find(allowed.begin(), allowed.end(), a.text(param)) == allowed.end()) return message;
        return std::nullopt;
    }};
}

// Anything but an array counts as 0 entries, so a null list passes when `lo` is 0.
Check countBetween(std::string param, std::size_t lo, std::size_t hi, std::string message) {
    return {[=](const CallArgs& a) -> std::optional<std::string> {
        const Json& v = a[param];
        std::size_t n = v.is_array() ? v.size() : 0;
        if (n < lo || n > hi) return message;
        return std::nullopt;
    }};
}

// `test` must hold a function: fetchReply calls it without asking, and an empty std::function
// throws.
Check custom(std::function<std::optional<std::string>(const CallArgs&)> test) { return {std::move(test)}; }

// --- requests -------------------------------------------------------------

Request getJSONWithLimit(std::string path, std::chrono::milliseconds timeout, std::int64_t limit) {
    return {Helper::GetJSONWithLimit, std::move(path), timeout, limit};
}
Request postJSONWithLimit(std::string path, std::chrono::milliseconds timeout, std::int64_t limit) {
    return {Helper::PostJSONWithLimit, std::move(path), timeout, limit};
}
// The write helpers take no timeout or limit, so all PUT and DELETE rows share the same ones.
Request putJSON(std::string path) { return {Helper::PutJSON, std::move(path), kServiceWriteTimeout, kOneMiB}; }
Request deleteJSON(std::string path) { return {Helper::DeleteJSON, std::move(path), kServiceWriteTimeout, kOneMiB}; }
// Raw replies may be 16 times as large as those of the write helpers.
Request getRaw(std::string path) { return {Helper::GetRaw, std::move(path), kServiceWriteTimeout, 16 * kOneMiB}; }

// The builders fill BodyValue by position: kind, parameter, fixed value, condition parameter, text
// to compare with. Changing the order of its fields would break them without an error where the
// types agree.
BodyValue arg(std::string param) { return {BodyValue::Kind::Arg, std::move(param), {}, {}, {}}; }
BodyValue argOr(std::string param, Json fallback) {
    return {BodyValue::Kind::ArgOrDefault, std::move(param), std::move(fallback), {}, {}};
}
BodyValue argWhen(std::string param, std::string whenParam, std::string whenEquals) {
    return {BodyValue::Kind::ArgWhen, std::move(param), {}, std::move(whenParam), std::move(whenEquals)};
}
// An empty `whenParam` makes the argument depend on itself.
BodyValue argWhenGiven(std::string param, std::string whenParam) {
    return {BodyValue::Kind::ArgWhenGiven, std::move(param), {}, std::move(whenParam), {}};
}
BodyValue argUnless(std::string param, std::string whenParam) {
    return {BodyValue::Kind::ArgWhenFalse, std::move(param), {}, std::move(whenParam), {}};
}
// The member's name travels in the condition slot, where requestBody reads it for this kind.
BodyValue memberOf(std::string param, std::string member) {
    return {BodyValue::Kind::Member, std::move(param), {}, std::move(member), {}};
}
BodyValue constant(Json value) { return {BodyValue::Kind::Constant, {}, std::move(value), {}, {}}; }

Reply json(Shape shape, std::function<Result<Json>(Json)> then) {
    return {Reply::Kind::Shaped, std::move(shape), std::move(then)};
}
Reply rawText() { return {Reply::Kind::Text, {}, {}}; }
Reply base64Text() { return {Reply::Kind::Base64, {}, {}}; }
Reply pngDataURL() { return {Reply::Kind::PngDataURL, {}, {}}; }
// Adds a check to a finished reply and replaces one that was already set. It tests the eight
// signature bytes only; the header fields are not looked at.
Reply pngSigned(Reply reply, std::string message) {
    reply.bodyCheck = [message = std::move(message)](std::string_view bytes) -> std::optional<std::string> {
        static constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};
        // Also false for a body shorter than the signature, so an empty reply gets the message
        // too.
        if (!bytes.starts_with(kSignature)) return message;
        return std::nullopt;
    };
    return reply;
}

// --- running a row --------------------------------------------------------

std::string StaffEnv::apiURL(std::string_view path) const { return endpoints.service("/api" + std::string(path)); }

namespace {

// Steps 1 to 4 of running a row: the reply's bytes.
Result<std::string> fetchReply(const StaffEnv& env, const StaffRequest& row, const Json& args) {
    auto call = convertArgs(row, args, env.config.token());
    if (!call) return std::unexpected(call.error());
    // Checks run in the order of the row and the first failure is reported. For CacheGetNpc a
    // missing token is therefore named before a negative id.
    for (const Check& check : row.checks)
        if (auto message = check.test(*call)) return fail(std::move(*message));

    auto path = fillPath(row.request.path, *call);
    if (!path) return std::unexpected(path.error());
    std::string url = env.apiURL(*path);
    // The "?" is added only if a key remained, since the rules may have left them all out.
    if (!row.query.empty())
        if (std::string query = queryString(row.query, *call); !query.empty()) url += "?" + query;

    const HelperCall helper = helperCall(row.request.helper);
    std::optional<OrderedJson> body;
    // Stays empty for GET, and the exchange then gets a null pointer instead of an empty object.
    // `body` and `url` are locals that outlive the call they are passed to.
    if (helper.sendsBody) body = requestBody(row.body, *call);
    auto bytes = env.client.exchange({helper.method, url, body ? &*body : nullptr, helper.accept, call->token(),
                                      row.request.timeout, row.request.limit, helper.errorLimit});
    return bytes;
}

}  // namespace

// Errors of the exchange are handed on unchanged; only replies that arrived are decoded.
Result<Json> runStaffRequest(const StaffEnv& env, const StaffRequest& row, const Json& args) {
    auto bytes = fetchReply(env, row, args);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return decodeReply(row.reply, std::move(*bytes));
}

// For callers that only pass the reply on as text. The steps up to the exchange are the same as in
// runStaffRequest.
Result<JsonText> runStaffRequestText(const StaffEnv& env, const StaffRequest& row, const Json& args) {
    auto bytes = fetchReply(env, row, args);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // A shaped reply without a `then` step goes straight from bytes to text, so no Json value is
    // built in this function. A `then` step needs that value, which is why such rows take the
    // longer way below.
    if (row.reply.kind == Reply::Kind::Shaped && !row.reply.then) {
        // Repeated here because this branch does not go through decodeReply, which would otherwise
        // run the check.
        if (row.reply.bodyCheck)
            if (auto message = row.reply.bodyCheck(*bytes)) return fail(std::move(*message));
        auto text = decodeShapedReplyText(*bytes, row.reply.shape);
        if (!text) return std::unexpected(std::move(text.error()));
        return JsonText{std::move(*text)};
    }
    auto decoded = decodeReply(row.reply, std::move(*bytes));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // Written compactly on one line. By default dump throws on invalid UTF-8, which a raw text
    // reply may contain; `replace` puts U+FFFD in its place.
    return JsonText{decoded->dump(-1, ' ', false, Json::error_handler_t::replace)};
}

// Escapes a text so that it stays one segment of a path: "a/b c" becomes "a%2Fb%20c", and the
// slash cannot start a new segment. Characters outside ASCII are escaped byte by byte, so "é"
// gives "%C3%A9".
std::string pathSegmentEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // "." and ".." would be resolved as dot segments on the way (libcurl
    // removes them unless told otherwise) and so name another path.
    if (text == "." || text == "..") return text.size() == 1 ? "%2E" : "%2E%2E";
    std::string out;
    out.reserve(text.size());
    // Has to be unsigned: with a signed char, bytes from 0x80 on would be negative and c >> 4
    // would index before the table.
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '~' || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' ||
                    c == '@';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

// Keeps the order of the pairs; sorting is up to the caller. An empty value still gets its "=", as
// in "search=&page=1".
std::string encodeQuery(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        // `out` is empty only before the first pair, as each pair adds at least the "=".
        if (!out.empty()) out.push_back('&');
        out += queryEscape(key);
        out.push_back('=');
        out += queryEscape(value);
    }
    return out;
}

}  // namespace halvo::staff
