#include "bridge/protocol.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "base/json_parse.hpp"
#include "base/log.hpp"
#include "base/random.hpp"

namespace halvo {
namespace {

std::string dumpJson(const Json& value) {
    // Invalid UTF-8 from a method's result must not throw here.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string errorBody(std::string_view text) { return dumpJson(Json{{"error", text}}); }

}  // namespace

Result<BridgeCall> decodeBridgeCall(std::string_view body, std::size_t limit) {
    if (body.size() > limit) return fail("bridge request too large");
    if (jsonNestedTooDeep(body)) return fail(fmt::format("malformed bridge request: {}", kJsonTooDeep));
    Json doc = Json::parse(body, nullptr, false);
    if (doc.is_discarded()) return fail("malformed bridge request: not JSON");
    if (!doc.is_object()) return fail("malformed bridge request: not an object");
    auto method = doc.find("method");
    if (method == doc.end() || !method->is_string() || method->get_ref<const std::string&>().empty())
        return fail("malformed bridge request: missing method name");
    BridgeCall call{method->get<std::string>(), Json::array()};
    if (auto args = doc.find("args"); args != doc.end() && !args->is_null()) {
        if (!args->is_array()) return fail("malformed bridge request: args must be an array");
        call.args = *args;
    }
    return call;
}

std::string newBridgeKey() {
    auto key = randomHex(32);
    if (!key) {
        // Without randomness there is no safe key; refuse every call instead.
        logLine("bridge: no secure random source; bridge calls are refused");
        return {};
    }
    return *key;
}

bool bridgeKeyMatches(std::string_view presented, std::string_view expected) {
    if (expected.empty() || presented.size() != expected.size()) return false;
    return CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

BridgeReply handleBridgeRequest(const MethodTable& table, std::string_view presentedKey, std::string_view expectedKey,
                                std::string_view body) {
    if (!bridgeKeyMatches(presentedKey, expectedKey)) return {403, errorBody("forbidden")};

    // A body no method accepts is refused unparsed; one that only some
    // method accepts is parsed, and then held to the limit of the method it
    // names, so only that method's calls may be that large.
    auto call = decodeBridgeCall(body, table.largestBodyLimit());
    if (!call) return {400, errorBody(call.error().message)};
    if (body.size() > table.bodyLimit(call->method)) return {400, errorBody("bridge request too large")};

    const BoundMethod* method = table.find(call->method);
    if (!method) return {200, errorBody(fmt::format("unknown method {}", call->method))};

    try {
        // A result that is already text goes into the answer as it is.
        if (const TextMethod* text = table.findText(call->method)) {
            auto result = (*text)(call->args);
            if (!result) return {200, errorBody(result.error().message)};
            std::string answer;
            answer.reserve(result->text.size() + 11);
            answer += "{\"result\":";
            answer += result->text;
            answer += '}';
            return {200, std::move(answer)};
        }
        auto result = (*method)(call->args);
        if (!result) return {200, errorBody(result.error().message)};
        return {200, dumpJson(Json{{"result", std::move(*result)}})};
    } catch (const std::exception& e) {
        logLine(fmt::format("bridge: {} failed unexpectedly: {}", call->method, e.what()));
        return {200, errorBody(fmt::format("{}: internal error", call->method))};
    } catch (...) {
        logLine(fmt::format("bridge: {} failed unexpectedly", call->method));
        return {200, errorBody(fmt::format("{}: internal error", call->method))};
    }
}

std::string encodeBridgeEvent(const std::string& name, const Json& payload) {
    return dumpJson(Json{{"name", name}, {"payload", payload}});
}

std::string encodeBridgeEvent(const std::string& name, const JsonText& payload) {
    // The keys in the order the tree form prints them.
    std::string out;
    out.reserve(name.size() + payload.text.size() + 24);
    out += "{\"name\":";
    appendJsonString(out, name);
    out += ",\"payload\":";
    out += payload.text;
    out += '}';
    return out;
}

}  // namespace halvo
