/*
 * Turns one JSON line from the game client into an IPCMessage and writes the JSON texts sent
 * onward from it. IPCLineReader::read parses with simdjson and falls back to parseIpcMessage,
 * whose tree fromTree copies into the same struct. One member table drives both decoding paths and
 * eventPayload, so they agree on the keys. takeRecord moves the log fields into an IPCLogRecord,
 * and logIngestBodyText writes a batch of such records as one request body. Call eventPayload
 * before takeRecord, since it reads the fields that takeRecord empties.
 */
#include "session/ipc_message.hpp"

#include <cstdint>

#include "base/strings.hpp"

namespace halvo {

namespace {

// Where each known member goes; the order is the payload's (by key, as a
// nlohmann object prints).
struct TextMember {
    std::string_view key;
    std::string IPCMessage::*field;
};
// An entry's position is also its index in the texts and seen arrays of read(), and eventPayload
// prints in this order, so a new member must go in at its sorted place.
constexpr TextMember kTextMembers[] = {
    {"level", &IPCMessage::level},   {"logger", &IPCMessage::logger},         {"msg", &IPCMessage::msg},
    {"reason", &IPCMessage::reason}, {"session_uuid", &IPCMessage::sessionUUID}, {"throwable", &IPCMessage::throwable},
    {"token", &IPCMessage::token},   {"ts", &IPCMessage::ts},                 {"type", &IPCMessage::type},
};
constexpr std::size_t kTextCount = std::size(kTextMembers);

// Expects a tree from parseIpcMessage: get<std::string> throws if a listed member holds anything
// but a string.
IPCMessage fromTree(const Json& tree) {
    IPCMessage m;
    for (const TextMember& member : kTextMembers) {
        auto it = tree.find(member.key);
        if (it != tree.end()) m.*member.field = it->get<std::string>();
    }
    if (auto it = tree.find("user_id"); it != tree.end()) m.userID = it->dump();
    return m;
}

// Only a to z change, so the bytes of multi-byte UTF-8 characters pass through and no locale plays
// a part: "warn" becomes "WARN".
std::string upperASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

void appendMember(std::string& out, bool& first, std::string_view key, std::string_view text) {
    out += first ? "{" : ",";
    first = false;
    appendJsonString(out, key);
    out.push_back(':');
    appendJsonString(out, text);
}

}  // namespace

std::string IPCMessage::eventPayload() const {
    std::string out;
    out.reserve(64 + level.size() + logger.size() + msg.size() + ts.size() + throwable.size() + type.size());
    bool first = true;
    for (const TextMember& member : kTextMembers)
        if (const std::string& text = this->*member.field; !text.empty()) appendMember(out, first, member.key, text);
    // This key sorts after those in the table, so writing it last keeps key order. The value is
    // already number text and goes in unquoted: type "log" with userID "7" gives
    // {"type":"log","user_id":7}.
    if (!userID.empty()) {
        out += first ? "{" : ",";
        first = false;
        out += "\"user_id\":";
        out += userID;
    }
    // If first is still true, nothing was written and the brace is not open yet.
    out += first ? "{}" : "}";
    return out;
}

IPCLogRecord IPCMessage::takeRecord() {
    return IPCLogRecord{std::move(level), std::move(logger), std::move(msg), std::move(ts), std::move(throwable)};
}

std::optional<IPCMessage> IPCLineReader::read(std::string_view line) {
    simdjson::dom::element document;
    if (!parser_.parse(line, document)) {
        ++handedOver_;
        auto tree = parseIpcMessage(line);
        if (!tree) return std::nullopt;
        return fromTree(*tree);
    }
    simdjson::dom::object object;
    // Valid JSON that is no object, such as [1], is rejected here without counting as handed over.
    if (document.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    // The last of repeated members counts, and only it is checked, as with
    // a nlohmann object.
    simdjson::dom::element texts[kTextCount];
    bool seen[kTextCount] = {};
    simdjson::dom::element userID;
    bool userSeen = false;
    for (auto field : object) {
        if (field.key == "user_id") {
            userID = field.value;
            userSeen = true;
            continue;
        }
        for (std::size_t i = 0; i < kTextCount; ++i) {
            if (kTextMembers[i].key == field.key) {
                texts[i] = field.value;
                seen[i] = true;
                break;
            }
        }
    }
    IPCMessage m;
    for (std::size_t i = 0; i < kTextCount; ++i) {
        // Null counts as absent, so {"msg":"a","msg":null} leaves msg empty, while
        // {"msg":"a","msg":1} rejects the line.
        if (!seen[i] || texts[i].is_null()) continue;
        std::string_view text;
        if (texts[i].get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
        m.*kTextMembers[i].field = std::string(text);
    }
    if (userSeen && !userID.is_null()) {
        const auto type = userID.type();
        // simdjson reports UINT64 only for values above the signed 64-bit range, so zero can only
        // turn up in this branch, where it leaves userID empty. A fraction or a string rejects the
        // line.
        if (type == simdjson::dom::element_type::INT64) {
            if (std::int64_t(userID) != 0) m.userID = std::to_string(std::int64_t(userID));
        } else if (type == simdjson::dom::element_type::UINT64) {
            m.userID = std::to_string(std::uint64_t(userID));
        } else {
            return std::nullopt;
        }
    }
    return m;
}

JsonText logIngestBodyText(std::deque<IPCLogRecord> records, const std::string& sessionUUID,
                           std::chrono::system_clock::time_point flushTime) {
    const std::string now = rfc3339Nano(flushTime);
    std::string out;
    std::size_t size = 64 + sessionUUID.size();
    for (const auto& r : records) size += 64 + r.level.size() + r.logger.size() + r.msg.size() + r.ts.size() + r.throwable.size();
    out.reserve(size);
    out += "{\"entries\":[";
    bool firstEntry = true;
    for (auto& r : records) {
        if (!firstEntry) out.push_back(',');
        firstEntry = false;
        out += "{\"level\":";
        // The temporary from upperASCII lives until the end of this full expression, so the view
        // stays valid during the call.
        appendJsonString(out, r.level.empty() ? std::string_view("INFO") : std::string_view(upperASCII(r.level)));
        if (!r.logger.empty()) {
            out += ",\"logger\":";
            appendJsonString(out, r.logger);
        }
        std::string_view msg = r.msg;
        if (msg.size() > kIngestMessageLimit) msg = cutUtf8(msg, kIngestMessageLimit);
        out += ",\"msg\":";
        appendJsonString(out, msg);
        out += ",\"ts\":";
        appendJsonString(out, r.ts.empty() ? std::string_view(now) : std::string_view(r.ts));
        if (!r.throwable.empty()) {
            out += ",\"throwable\":";
            appendJsonString(out, r.throwable);
        }
        out.push_back('}');
    }
    out += "],\"session_uuid\":";
    appendJsonString(out, sessionUUID);
    out.push_back('}');
    return JsonText{std::move(out)};
}

}  // namespace halvo
