// The log window's and crash view's bound methods: their names as the page
// calls them, and their answers through the method table's JSON.
#include "diagnostics/log_methods.hpp"

#include <gtest/gtest.h>

#include "log_fixture.hpp"

namespace halvo::test {
namespace {

// Registers the log window's and crash view's methods in a table and calls them as the page does,
// by name with a JSON array of arguments. The viewer and crash reader come from the fixture, so
// files written under its root show up in the JSON answers. The tests cover the registered names,
// the keys of the answers, and failures passed through as error texts.
class LogMethodsTest : public LogFixture {
protected:
    LogMethodsTest() { registerLogMethods(table, viewer, crashes); }
    // An unknown name becomes a failed result, so a test reports it instead of calling through a
    // null pointer.
    Result<Json> call(const std::string& name, Json args) {
        const BoundMethod* method = table.find(name);
        if (!method) return fail("no method " + name);
        return (*method)(args);
    }
    MethodTable table;
};

TEST_F(LogMethodsTest, RegistersTheNamesThePageCalls) {
    EXPECT_EQ(table.names(), (std::vector<std::string>{"GetClientLogDelta", "GetClientLogFull", "GetClientLogTail",
                                                       "GetCrashLog", "GetLauncherLogDelta", "GetLauncherLogFull",
                                                       "ListCrashLogs", "UploadClientLog"}));
}

TEST_F(LogMethodsTest, AnswersInThePagesShapes) {
    write(logs() / "session-latest.txt", "hello\n");
    write(root() / "hs_err_pid7.log", "fatal\n");

    auto delta = call("GetClientLogDelta", Json::array({"", 0, 262144}));
    ASSERT_TRUE(delta) << delta.error().message;
    EXPECT_EQ((*delta)["content"], "hello\n");
    EXPECT_EQ((*delta)["source"], "session-latest.txt");
    EXPECT_EQ((*delta)["full_reset"], true);

    auto list = call("ListCrashLogs", Json::array());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["pid"], 7);

    // The path goes back just as the list gave it, which is how the two methods fit together.
    auto crash = call("GetCrashLog", Json::array({(*list)[0]["path"]}));
    ASSERT_TRUE(crash);
    EXPECT_EQ((*crash)["content"], "fatal\n");
    EXPECT_EQ((*crash)["truncated"], false);

    EXPECT_EQ(call("GetCrashLog", Json::array({""})).error().message, "crash log path is empty");
    EXPECT_EQ(call("UploadClientLog", Json::array()).error().message, "not signed in — log in first");
    // Text where the method takes a number must fail the call, not count as zero.
    EXPECT_FALSE(call("GetClientLogTail", Json::array({"many"})));
}

}  // namespace
}  // namespace halvo::test
