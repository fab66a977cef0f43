// Results that are already JSON text: the bridge writes them into the
// answer as they are (a re-parse would reorder the keys below), fails and
// throws like any method, and hands callers in the process the parsed value.
#include <gtest/gtest.h>

#include <stdexcept>

#include "bridge/method_table.hpp"
#include "bridge/protocol.hpp"
#include "support/temp_home.hpp"

namespace halvo {
namespace {

TEST(BridgeTextTest, TextResultsAreWrappedAsTheyAre) {
    test::TempHome home;  // unexpected failures are logged
    MethodTable table;
    table.addText("Shaped", [](const Json& args) -> Result<JsonText> {
        if (!args.empty()) return fail("Shaped: no arguments, please");
        return JsonText{R"({"b":1,"a":"\u00e9"})"};
    });
    table.addText("Throws", [](const Json&) -> Result<JsonText> { throw std::runtime_error("boom"); });

    struct Case {
        const char* body;
        const char* answer;  // exactly
    };
    const Case cases[] = {
        {R"({"method":"Shaped"})", R"({"result":{"b":1,"a":"\u00e9"}})"},
        {R"({"method":"Shaped","args":[1]})", R"({"error":"Shaped: no arguments, please"})"},
        {R"({"method":"Throws"})", R"({"error":"Throws: internal error"})"},
    };
    const std::string key(64, 'k');
    for (const Case& c : cases) {
        BridgeReply reply = handleBridgeRequest(table, key, key, c.body);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, c.answer) << c.body;
    }

    const BoundMethod* inProcess = table.find("Shaped");
    ASSERT_NE(inProcess, nullptr);
    auto value = (*inProcess)(Json::array());
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, Json::parse(R"({"a":"é","b":1})"));
    EXPECT_THROW(table.addText("Shaped", {}), std::logic_error);
}

TEST(BridgeTextTest, TextEventsReadLikeTreeEvents) {
    const std::string payload = R"({"level":"INFO","msg":"a\"b\n","user_id":7})";
    EXPECT_EQ(encodeBridgeEvent("ipc:log", JsonText{payload}), encodeBridgeEvent("ipc:log", Json::parse(payload)));
}

}  // namespace
}  // namespace halvo
