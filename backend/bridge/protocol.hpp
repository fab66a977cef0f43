// The bridge protocol shared by both transports (the window's custom URI
// scheme and the browser test shell's loopback HTTP server):
//
//   POST /_halvo/ipc   X-Halvo-Key: KEY   {"method": NAME, "args": [...]}
//   -> 200 {"result": VALUE} | 200 {"error": TEXT}
//      (VALUE is written into the answer as it is when the method gives
//      JSON text, and printed from its tree otherwise)
//   -> 403 {"error": "forbidden"} when the key is missing or wrong (nothing runs)
//   -> 400 {"error": ...} for a body that is not a call
//
// Events reach the page as {"name": NAME, "payload": VALUE}.
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "bridge/method_table.hpp"

namespace halvo {

inline constexpr std::string_view kBridgeCallPath = "/_halvo/ipc";
inline constexpr std::string_view kBridgeEventsPath = "/_halvo/events";
inline constexpr std::string_view kBridgeKeyHeader = "X-Halvo-Key";

struct BridgeCall {
    std::string method;
    Json args;  // always an array
};

// Decodes a call body of at most `limit` bytes; the error text says what is
// wrong with it.
[[nodiscard]] Result<BridgeCall> decodeBridgeCall(std::string_view body, std::size_t limit = kBridgeMaxBody);

struct BridgeReply {
    int status = 200;
    std::string body;  // JSON text
};

// A per-launch key: 32 random bytes as hexadecimal.
[[nodiscard]] std::string newBridgeKey();

// Constant-time comparison of a presented key with the launch key.
[[nodiscard]] bool bridgeKeyMatches(std::string_view presented, std::string_view expected);

// Runs one call end to end: key check, decoding, dispatch, encoding. A body
// over the called method's limit (MethodTable::bodyLimit) is refused with
// "bridge request too large" before the method runs. Never
// throws: a method that throws or an unknown method becomes an error reply,
// and unexpected failures are logged.
[[nodiscard]] BridgeReply handleBridgeRequest(const MethodTable& table, std::string_view presentedKey,
                                              std::string_view expectedKey, std::string_view body);

// {"name":..., "payload":...} as sent to the page.
[[nodiscard]] std::string encodeBridgeEvent(const std::string& name, const Json& payload);
// The same with a payload that is already JSON text, written in as it is.
[[nodiscard]] std::string encodeBridgeEvent(const std::string& name, const JsonText& payload);

}  // namespace halvo
