/*
 * Exercises the path of a page's call into native code: the key is checked, the JSON body is
 * limited and parsed, a method is looked up in the table, its arguments are converted and the
 * outcome is wrapped as a result or an error. The fixture binds one small object under six names
 * and most tests send request text through its call helper. Later tests put a router over the same
 * table and check body limits, routing and the isolation headers. Failures of a method answer with
 * status 200, while refusals by the bridge itself use 400 or 403.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "bridge/method_table.hpp"
#include "bridge/protocol.hpp"
#include "shell/router.hpp"
#include "support/temp_home.hpp"

namespace halvo {
namespace {

const std::string kKey(64, 'k');

// Its methods cover the shapes the table has to bind: plain values, a Result that may fail, void,
// raw JSON and one that throws.
struct Calculator {
    // Only add counts its calls, so a test that must prove nothing ran has to send "Add".
    std::atomic<int> calls{0};
    int add(int a, int b) {
        ++calls;
        return a + b;
    }
    std::string echo(std::string s) { return s; }
    Result<std::string> refuse(bool really) {
        if (really) return fail("refused on purpose");
        return std::string("fine");
    }
    void nothing() {}
    Json raw(Json value) { return value; }
    std::string explode() { throw std::runtime_error("boom"); }
};

// The calculator is declared before the table, so it outlives the table whose entries were bound
// to it.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        table.bind("Add", calc, &Calculator::add);
        table.bind("Echo", calc, &Calculator::echo);
        table.bind("Refuse", calc, &Calculator::refuse);
        table.bind("Nothing", calc, &Calculator::nothing);
        table.bind("Raw", calc, &Calculator::raw);
        table.bind("Explode", calc, &Calculator::explode);
    }

    // Sends a body with the given key against the launch key kKey. The reply is parsed even for
    // refusals, so an answer that is not JSON fails the test with an exception.
    Json call(const std::string& body, int expectedStatus = 200, const std::string& key = kKey) {
        BridgeReply reply = handleBridgeRequest(table, key, kKey, body);
        EXPECT_EQ(reply.status, expectedStatus) << body;
        return Json::parse(reply.body);
    }

    test::TempHome home;  // unexpected failures are logged
    Calculator calc;
    MethodTable table;
};

TEST_F(BridgeTest, CallsAnswerResultOrErrorText) {
    struct Case {
        const char* body;
        const char* reply;
    };
    // Missing or null args count as an empty list. A number is judged by its value, so 3.0 passes
    // as an integer and 1.5 does not, while 9999999999 is whole but too large for an int. Argument
    // positions in the error texts start at 1.
    const Case cases[] = {
        {R"({"method":"Add","args":[2,3]})", R"({"result":5})"},
        {R"({"method":"Add","args":[2,3.0]})", R"({"result":5})"},
        {R"({"method":"Echo","args":["hé"]})", R"({"result":"hé"})"},
        {R"({"method":"Nothing"})", R"({"result":null})"},
        {R"({"method":"Nothing","args":null})", R"({"result":null})"},
        {R"({"method":"Raw","args":[{"a":[1,true]}]})", R"({"result":{"a":[1,true]}})"},
        {R"({"method":"Refuse","args":[false]})", R"({"result":"fine"})"},
        {R"({"method":"Refuse","args":[true]})", R"({"error":"refused on purpose"})"},
        {R"({"method":"Missing","args":[]})", R"({"error":"unknown method Missing"})"},
        {R"({"method":"Add","args":[1]})", R"({"error":"Add: expected 2 arguments, got 1"})"},
        {R"({"method":"Echo","args":[]})", R"({"error":"Echo: expected 1 argument, got 0"})"},
        {R"({"method":"Add","args":[1,"2"]})", R"({"error":"Add: argument 2 must be an integer"})"},
        {R"({"method":"Add","args":[1.5,2]})", R"({"error":"Add: argument 1 must be an integer"})"},
        {R"({"method":"Add","args":[1,9999999999]})", R"({"error":"Add: argument 2 is out of range"})"},
        {R"({"method":"Echo","args":[7]})", R"({"error":"Echo: argument 1 must be a string"})"},
        {R"({"method":"Refuse","args":["yes"]})", R"({"error":"Refuse: argument 1 must be a boolean"})"},
        {R"({"method":"Explode","args":[]})", R"({"error":"Explode: internal error"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.body), Json::parse(c.reply)) << c.body;
    // The exception's own text belongs in the log only; the caller saw just "Explode: internal
    // error".
    EXPECT_NE(test::readFile(home.root() / "launcher.log").find("bridge: Explode failed unexpectedly: boom"),
              std::string::npos);
}

TEST_F(BridgeTest, MalformedBodiesAreRefusedWithAClearText) {
    struct Case {
        std::string body;
        const char* error;
    };
    // These bodies fail before any method is looked up, hence status 400 instead of the 200 used
    // for a method's error. An empty name is treated like a missing one. In the last entry the
    // bytes ff fe are not valid UTF-8, which makes the whole body count as not JSON.
    const Case cases[] = {
        {"", "malformed bridge request: not JSON"},
        {"{", "malformed bridge request: not JSON"},
        {"[]", "malformed bridge request: not an object"},
        {R"({"args":[]})", "malformed bridge request: missing method name"},
        {R"({"method":""})", "malformed bridge request: missing method name"},
        {R"({"method":5})", "malformed bridge request: missing method name"},
        {R"({"method":"Add","args":{"0":1}})", "malformed bridge request: args must be an array"},
        {std::string(R"({"method":"Echo","args":[")") + "\xff\xfe" + "\"]}", "malformed bridge request: not JSON"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.body, 400), Json({{"error", c.error}})) << c.body;
}

// A request nested a hundred thousand levels deep (200 KB) is refused
// before anything copies it: copying recurses per level and used to run a
// worker thread out of stack. The call runs on a thread like the pool's.
TEST_F(BridgeTest, DeeplyNestedArgumentsAreRefusedOnAWorkerStack) {
    // A depth of n gives n opening and n closing brackets, so nested(3) is "[[[]]]".
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    Json deep, limit;
    // The join comes before deep and limit are read, so the two threads never touch them at the
    // same time.
    std::thread([&] {
        deep = call(R"({"method":"Raw","args":[)" + nested(100000) + "]}", 400);
        // The request object and the args array are two levels, and 510 more reach exactly 512,
        // the deepest nesting still accepted.
        limit = call(R"({"method":"Raw","args":[)" + nested(510) + "]}");  // 512 with the body and args
    }).join();
    EXPECT_EQ(deep, Json({{"error", "malformed bridge request: nested deeper than 512 levels"}}));
    EXPECT_TRUE(limit.contains("result"));
}

TEST_F(BridgeTest, WrongOrMissingKeyRunsNothing) {
    // The wrong keys are an empty one, one a character short, one differing only in case and one
    // with a character too many. A comparison that stopped at the shorter length would let the
    // last one through.
    for (const std::string& key : {std::string(), std::string(63, 'k'), std::string(64, 'K'), kKey + "k"}) {
        EXPECT_EQ(call(R"({"method":"Add","args":[1,2]})", 403, key), Json({{"error", "forbidden"}}));
    }
    EXPECT_EQ(calc.calls.load(), 0);
    // An empty launch key (no random source) refuses everyone, even an empty key.
    EXPECT_EQ(handleBridgeRequest(table, "", "", R"({"method":"Add","args":[1,2]})").status, 403);
}

// A method may accept larger calls than the bridge's own limit; only its
// calls may be that large, and the router sizes the transports' reads by the
// largest such allowance.
TEST_F(BridgeTest, ALargerBodyIsAllowedOnlyForTheMethodThatAsks) {
    // Builds a call of exactly size bytes by padding its one string argument. The envelope for
    // "Echo" is 29 bytes, so a size of 40 puts in 11 letters. The size must not be below the
    // envelope, or the unsigned subtraction wraps round.
    const auto echoOf = [](const std::string& method, std::size_t size) {
        std::string body = R"({"method":")" + method + R"(","args":[""]})";
        // The last three characters are the closing quote, bracket and brace, so the padding lands
        // between the two quotes.
        body.insert(body.size() - 3, std::string(size - body.size(), 'x'));
        return body;
    };
    ShellRouter router(table, kKey, {});
    EXPECT_EQ(router.maxRequestBody(), kBridgeMaxBody);
    EXPECT_EQ(call(echoOf("Echo", kBridgeMaxBody + 1), 400), Json({{"error", "bridge request too large"}}));

    table.allowBody("Echo", kBridgeMaxBody + 10);
    // The router was built before the allowance was made, so it has to ask the table each time and
    // not keep the limit from its construction.
    EXPECT_EQ(router.maxRequestBody(), kBridgeMaxBody + 10);
    const std::size_t envelope = std::string(R"({"method":"Echo","args":[""]})").size();
    // Limits are inclusive: a body of exactly the allowed size runs, and one byte more is refused
    // below. The echoed string is the body less its envelope, which shows that nothing was cut
    // off.
    EXPECT_EQ(call(echoOf("Echo", kBridgeMaxBody + 10))["result"].get_ref<const std::string&>().size(),
              kBridgeMaxBody + 10 - envelope);
    EXPECT_EQ(call(echoOf("Echo", kBridgeMaxBody + 11), 400), Json({{"error", "bridge request too large"}}));
    // Another method's call of the same size is still refused, before it runs.
    EXPECT_EQ(call(echoOf("Raw", kBridgeMaxBody + 1), 400), Json({{"error", "bridge request too large"}}));
    // An allowance belongs to a bound name, so bind has to come before allowBody.
    EXPECT_THROW(table.allowBody("Unbound", 1), std::logic_error);
}

TEST_F(BridgeTest, NamesAreRegisteredOnce) {
    EXPECT_THROW(table.bind("Add", calc, &Calculator::add), std::logic_error);
    // The names come back sorted, not in the order SetUp bound them.
    EXPECT_EQ(table.names(), (std::vector<std::string>{"Add", "Echo", "Explode", "Nothing", "Raw", "Refuse"}));
}

// One response of each kind is collected and the headers are checked on all of them at the end. A
// page stays cross-origin isolated only if these headers are present, and error answers must carry
// them too.
TEST_F(BridgeTest, RouterServesPageBridgeAndFallbackWithIsolationHeaders) {
    bool assetCalled = false;
    // This router has no asset handler, so asset paths end in a plain 404; the second one passes
    // them to the lambda.
    ShellRouter router(table, kKey, nullptr);
    ShellRouter withAssets(table, kKey, [&](const ShellRequest&) {
        assetCalled = true;
        return statusTextResponse(502);
    });

    auto request = [](std::string method, std::string path, std::string body = {}) {
        ShellRequest r;
        r.method = std::move(method);
        r.path = std::move(path);
        r.body = std::move(body);
        r.headers["x-halvo-key"] = kKey;
        return r;
    };

    std::vector<ShellResponse> responses;
    auto index = router.handle(request("GET", "/"));
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(index.body.find("<!doctype html>"), std::string::npos);
    // The page itself is answered without a worker thread, while asset paths ask for one whether
    // or not a handler is set.
    EXPECT_FALSE(router.needsWorker(request("GET", "/index.html")));
    responses.push_back(index);

    auto missing = router.handle(request("GET", "/_halvo/item-icons/1.png"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "404 page not found");
    EXPECT_TRUE(router.needsWorker(request("GET", "/_halvo/item-icons/1.png")));
    responses.push_back(missing);

    auto ipc = router.handle(request("POST", "/_halvo/ipc", R"({"method":"Add","args":[20,22]})"));
    EXPECT_EQ(Json::parse(ipc.body), Json({{"result", 42}}));
    responses.push_back(ipc);

    // The bridge path exists but takes only POST, so the answer is 405 and not the 404 of an
    // unknown path.
    auto ipcGet = router.handle(request("GET", "/_halvo/ipc"));
    EXPECT_EQ(ipcGet.status, 405);
    responses.push_back(ipcGet);

    // The path has no special prefix: what the router does not serve itself goes to the asset
    // handler, whose status comes back unchanged.
    auto proxied = withAssets.handle(request("GET", "/elsewhere"));
    EXPECT_TRUE(assetCalled);
    EXPECT_EQ(proxied.status, 502);
    responses.push_back(proxied);

    for (const auto& r : responses) {
        EXPECT_EQ(r.header("Cross-Origin-Opener-Policy"), "same-origin");
        EXPECT_EQ(r.header("Cross-Origin-Embedder-Policy"), "require-corp");
        // Only the beginning of the value is compared, since an origin follows the opening quote.
        EXPECT_TRUE(r.header("Permissions-Policy").starts_with("cross-origin-isolated=(self \"https://"));
    }
}

}  // namespace
}  // namespace halvo
