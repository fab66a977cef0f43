// The fast line reader against parseIpcMessage, over one table of lines:
// the same lines decode, to the same page event text, and the ingest body
// written as text is the one the tree prints. The reader must also take
// the ordinary lines itself rather than hand them all to the old decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/ipc_message.hpp"

namespace halvo {
namespace {

struct LineCase {
    std::string name;
    std::string line;
    bool handedOver = false;  // simdjson refuses it: parseIpcMessage answers
};

std::vector<LineCase> lines() {
    return {
        // normal
        {"log", R"({"type":"log","level":"info","logger":"net","msg":"hello","ts":"2026-01-02T03:04:05Z"})"},
        {"hello", R"({"type":"hello","token":"abc","session_uuid":"u-1","user_id":42})"},
        {"throwable", R"({"type":"log","msg":"boom","throwable":"java.lang.Error\n\tat x"})"},
        // missing fields, nulls and empties
        {"type only", R"({"type":"log"})"},
        {"nulls", R"({"type":"log","level":null,"msg":null,"user_id":null,"reason":null})"},
        {"empties", R"({"type":"log","level":"","msg":"","user_id":0})"},
        {"empty object", "{}"},
        // wrong types
        {"msg a number", R"({"type":"log","msg":5})"},
        {"type a list", R"({"type":["log"]})"},
        {"user id text", R"({"type":"log","user_id":"7"})"},
        {"user id fraction", R"({"type":"log","user_id":1.5})"},
        {"user id whole float", R"({"type":"log","user_id":7.0})"},
        {"not an object", R"(["log"])"},
        {"a string", R"("log")"},
        // unknown members, whatever they hold
        {"unknown members", R"({"type":"log","msg":"m","extra":{"a":[1,2,{"b":null}]},"n":1e300,"t":true})"},
        {"unknown beyond 64 bits", R"({"type":"log","msg":"m","big":123456789012345678901234567890})", true},
        // unicode and escapes
        {"escapes", R"({"type":"log","msg":"\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t\u0001\u007f"})"},
        {"raw unicode", "{\"type\":\"log\",\"msg\":\"\xc3\xa9\xe2\x82\xac\"}"},
        {"escaped key", R"({"typ\u0065":"log","m\u0073g":"k"})"},
        // huge numbers
        {"user id int64 max", R"({"type":"log","user_id":9223372036854775807})"},
        {"user id beyond int64", R"({"type":"log","user_id":18446744073709551615})"},
        {"user id negative", R"({"type":"log","user_id":-9223372036854775808})"},
        {"user id beyond 64 bits", R"({"type":"log","user_id":99999999999999999999})", true},
        {"user id beyond a double", R"({"type":"log","user_id":1e999})", true},
        // duplicates: the last one counts
        {"duplicate wrong then right", R"({"type":"log","msg":5,"msg":"ok"})"},
        {"duplicate right then wrong", R"({"type":"log","msg":"ok","msg":5})"},
        {"duplicate type", R"({"type":"hello","type":"log"})"},
        // truncated and malformed
        {"empty", "", true},
        {"truncated", R"({"type":"log","msg":"ab)", true},
        {"trailing text", R"({"type":"log"} x)", true},
        {"bad atom in unknown", R"({"type":"log","x":tru})", true},
        {"lone surrogate", R"({"type":"log","msg":"\ud800"})", true},
        {"control character", "{\"type\":\"log\",\"msg\":\"a\tb\"}", true},
        {"invalid utf-8", "{\"type\":\"log\",\"msg\":\"\xff\"}", true},
        {"byte order mark", "\xef\xbb\xbf{\"type\":\"log\",\"msg\":\"m\"}", true},
        {"nested too deep", "{\"type\":\"log\",\"x\":" + std::string(600, '[') + std::string(600, ']') + "}", true},
    };
}

TEST(IPCMessageTest, ReaderMatchesTheTreeDecoder) {
    IPCLineReader reader;  // one reader for every line, as on a connection
    for (const LineCase& c : lines()) {
        SCOPED_TRACE(c.name);
        const auto tree = parseIpcMessage(c.line);
        const std::size_t handedBefore = reader.linesHandedOver();
        const auto message = reader.read(c.line);
        EXPECT_EQ(reader.linesHandedOver() - handedBefore, c.handedOver ? 1u : 0u);
        ASSERT_EQ(message.has_value(), tree.has_value());
        if (!tree) continue;
        EXPECT_EQ(message->eventPayload(), tree->dump(-1, ' ', false, Json::error_handler_t::replace));

        auto text = [&](const char* key) {
            auto it = tree->find(key);
            return it != tree->end() ? it->get<std::string>() : std::string();
        };
        std::deque<IPCLogRecord> records{{text("level"), text("logger"), text("msg"), text("ts"), text("throwable")},
                                         {"warn", "", std::string(kIngestMessageLimit + 10, 'x') + "\xc3\xa9", "", ""}};
        const auto flushTime = std::chrono::system_clock::time_point{} + std::chrono::milliseconds(1500);
        EXPECT_EQ(logIngestBodyText(records, "s-\"1\"", flushTime).text,
                  encodeRequestBody(logIngestBody(records, "s-\"1\"", flushTime)));
    }
}

}  // namespace
}  // namespace halvo
