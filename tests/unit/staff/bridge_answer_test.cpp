// Staff answers through the bridge: every request row answers with text
// (so a new row cannot fall back to building a tree for a large list), and
// the answer the page receives is, byte for byte, the one the tree path
// printed, errors included.
#include <gtest/gtest.h>

#include "bridge/protocol.hpp"
#include "staff_fixture.hpp"

namespace halvo::test {
namespace {

class BridgeAnswerTest : public StaffFixture {
protected:
    std::string bridgeAnswer(const std::string& method, const Json& args) {
        const std::string key(64, 'k');
        const std::string body = Json{{"method", method}, {"args", args}}.dump();
        return handleBridgeRequest(table, key, key, body).body;
    }
    // What the bridge answered before results could be text.
    std::string treeAnswer(const std::string& method, const Json& args) {
        auto result = staff.run(*row(method), args);
        const Json answer = result ? Json{{"result", *result}} : Json{{"error", result.error().message}};
        return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    const staff::StaffRequest* row(const std::string& name) {
        for (const auto& r : staff.requests())
            if (r.name == name) return &r;
        return nullptr;
    }
};

TEST_F(BridgeAnswerTest, EveryRequestRowAnswersWithText) {
    for (const auto& r : staff.requests()) EXPECT_NE(table.findText(r.name), nullptr) << r.name;
}

TEST_F(BridgeAnswerTest, AnswersMatchTheTreePathByteForByte) {
    struct Case {
        std::string method;
        Json args;
        int status;
        std::string reply;
    };
    const Case cases[] = {
        {"CacheListItems", {"", 1, 2}, 200,
         R"({"total":2,"items":[{"name":"G\u00e9m \"1\"","id":1,"x":[1]},{"id":2,"id":3}],"page":1,"per":2})"},
        {"CacheListItems", {"", 1, 2}, 200, R"({"items":[{"id":"1"}]})"},
        {"CacheListItems", {"", 1, 2}, 200, R"({"items":[)"},
        {"CacheListItems", {"", 1, 2}, 200, ""},
        {"CacheListItems", {"", 1, 2}, 500, R"({"error":"service down"})"},
        {"CacheListItems", {"", 1}, 200, "{}"},
        {"CacheGetItem", {1}, 200, R"({"id":1,"toml":"a=1","fields":{"z":1,"a":[1.5,1e22,null]}})"},
        {"CacheGetItem", {1}, 200, R"({"id":1,"toml":"a=1","fields":5})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.reply);
        answer(c.status, c.reply);
        const std::string want = treeAnswer(c.method, c.args);
        EXPECT_EQ(bridgeAnswer(c.method, c.args), want);
    }
}

}  // namespace
}  // namespace halvo::test
