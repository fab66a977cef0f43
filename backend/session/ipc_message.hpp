// The game client's lines read the fast way: one simdjson parser per
// connection turns a line into its known members, and the page event and
// the ingest request are written as JSON text from them, with no nlohmann
// tree per record (the client may send hundreds of thousands a second).
//
// The rules are parseIpcMessage's, and so are the texts: a line decodes
// here exactly when it decodes there, keeps the same members, and its
// event payload is the text that function's tree prints. Lines simdjson
// refuses (a byte order mark, an integer beyond 64 bits in an unknown
// member) are read by parseIpcMessage instead, so the two never disagree.
//
// Thread safety: an IPCLineReader belongs to one connection's thread.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/json_fast.hpp"
#include "session/ipc_bridge.hpp"

namespace halvo {

// A decoded line: its known members, empty when absent, null or empty.
struct IPCMessage {
    std::string type, token, sessionUUID, reason, level, logger, msg, ts, throwable;
    std::string userID;  // the number as JSON text; empty when absent or 0

    // The members as the page event's payload (parseIpcMessage's tree,
    // printed).
    [[nodiscard]] std::string eventPayload() const;
    // The log fields, moved out.
    [[nodiscard]] IPCLogRecord takeRecord();
};

class IPCLineReader {
public:
    // The line decoded, or nullopt where parseIpcMessage gives nullopt.
    [[nodiscard]] std::optional<IPCMessage> read(std::string_view line);

    // How many lines simdjson refused and parseIpcMessage read instead
    // (malformed ones among them): ordinary traffic should leave it at 0.
    [[nodiscard]] std::size_t linesHandedOver() const { return handedOver_; }

private:
    FastJsonParser parser_;
    std::size_t handedOver_ = 0;
};

// logIngestBody(records, sessionUUID, flushTime) as the text the service
// client sends for it.
[[nodiscard]] JsonText logIngestBodyText(std::deque<IPCLogRecord> records, const std::string& sessionUUID,
                                         std::chrono::system_clock::time_point flushTime);

}  // namespace halvo
