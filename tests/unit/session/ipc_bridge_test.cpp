// The IPC bridge over real loopback sockets: the greeting and its refusals,
// the hello deadline, what the stream tolerates, and delivery to the ingest
// endpoint through a scripted transport.
#include "session/ipc_bridge.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "state/config.hpp"
#include "support/memory_token_store.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_home.hpp"
#include "unit/service/fake_transport.hpp"

namespace halvo::test {
namespace {

using namespace std::chrono_literals;

const ServiceEndpoints kEndpoints{"https://service.test", "https://web.test", "", {}};
// Kept out of the config until `signIn` runs, so a test chooses when records may leave. The batch
// test expects it back as "Bearer " plus these forty letters.
const std::string kLauncherToken(40, 't');

// Polls `done` until it holds or thirty seconds pass.
bool eventually(const std::function<bool()>& done) {
    // The steady clock is used because a change of the system time must not shorten or stretch the
    // wait.
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One more look after the deadline, so that a condition which came true during the last sleep
    // still counts.
    return done();
}

// The game client's end of the connection.
class Peer {
public:
    explicit Peer(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A constructor cannot use the ASSERT macros, which return from the function they stand
        // in, so a failed connect is recorded and the test goes on.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "connect";
    }
    ~Peer() { close(); }
    // The object owns the descriptor; a copy would close the same number a second time.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            // Without MSG_NOSIGNAL, writing to a connection the bridge has closed would raise
            // SIGPIPE and end the whole test program. The call may also take just part of the
            // bytes, hence the loop.
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;  // the bridge hung up; the test checks why
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // `dump` escapes line feeds inside strings, so the one added here is the sole line end,
    // whatever the message holds.
    void sendLine(const Json& message) { send(message.dump() + "\n"); }
    void hello(const std::string& token, const std::string& session = "session-1") {
        sendLine({{"type", "hello"}, {"token", token}, {"session_uuid", session}});
    }
    // One reply line; "" when the bridge closed or nothing came in time.
    std::string readLine(std::chrono::milliseconds wait = 5s) {
        // Reads one byte at a time so that nothing after the line feed is taken from the socket.
        // The wait starts afresh for each byte, and a line cut short by a timeout or a close is
        // returned as far as it got.
        std::string line;
        char c;
        while (true) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return line;
            if (::recv(fd_, &c, 1, 0) != 1 || c == '\n') return line;
            line.push_back(c);
        }
    }
    // True when the bridge closed its end within the wait.
    bool closedByBridge(std::chrono::milliseconds wait = 5s) {
        // Being readable is not enough: `recv` gives 0 for an orderly close and -1 for a reset,
        // but 1 when a reply is waiting, which counts as open and uses up that byte. Read expected
        // replies first. A wait of 0 ms looks once at the present state.
        pollfd p{fd_, POLLIN, 0};
        char c;
        // A close with unread bytes in the bridge's buffer arrives as a reset.
        return ::poll(&p, 1, static_cast<int>(wait.count())) == 1 && ::recv(fd_, &c, 1, MSG_DONTWAIT) <= 0;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Makes `close` repeatable: tests hang up early, and the destructor calls it again.
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

Json logRecord(const std::string& msg) {
    return {{"type", "log"}, {"level", "info"}, {"msg", msg}, {"ts", "t"}};
}

class IPCBridgeTest : public ::testing::Test {
protected:
    IPCBridgeTest() { slot.set(&shell); }

    // A started bridge and the port and token of the launch.
    std::pair<int, std::string> launch(IPCBridgeLimits limits = quick()) {
        // The limits are handed over at construction, so a test must adjust them before it calls
        // `launch`.
        bridge = std::make_unique<IPCBridge>(
            client, config, slot, kEndpoints, [this] { return userID.load(); }, limits);
        EXPECT_TRUE(bridge->start().has_value());
        auto endpoint = bridge->endpointForLaunch();
        EXPECT_TRUE(endpoint.has_value());
        return *endpoint;
    }
    static IPCBridgeLimits quick() {
        IPCBridgeLimits limits;
        // Short, because some tests wait it out. It also sets the idle time of the greeted client,
        // which stays quiet for three times this, 600 ms.
        limits.helloTimeout = 200ms;
        limits.flushInterval = 1h;  // only thresholds and stream ends flush, unless a test says otherwise
        return limits;
    }
    void signIn() {
        config.update([](LauncherConfig& c) { c.Token = kLauncherToken; });
    }
    std::string log() const { return readFile(home.root() / "launcher.log"); }
    // Payloads keep the order in which the shell recorded them, so tests can compare whole
    // sequences as well as counts.
    std::vector<Json> events(const std::string& name) const {
        std::vector<Json> out;
        for (const auto& e : shell.events()) {
            if (e.name == name) out.push_back(e.payload);
        }
        return out;
    }
    // Every entry the fake service received, in order of the requests.
    std::vector<Json> ingested() const {
        // The answer to a request plays no part here: entries of a batch refused with 503 are
        // listed too, and again when they are sent once more.
        std::vector<Json> out;
        for (const auto& r : wire.requests()) {
            // The parsed body needs a name: looping straight over a member of a temporary would
            // leave the loop with a reference into a destroyed object.
            const Json body = Json::parse(r.body);
            for (const auto& e : body["entries"]) out.push_back(e);
        }
        return out;
    }

    // Declared first, so it is set up before the other members and outlives them; `log` reads
    // launcher.log from its folder.
    TempHome home;
    MemoryTokenStore tokens;
    MemorySpotifyStore spotify;
    ConfigStore config{tokens, spotify};
    FakeTransport wire;
    ServiceClient client{wire, config, nullptr};
    RecordingShell shell;
    HostSlot slot;
    // Atomic because a test may change it while the bridge is running and can call the callback
    // that reads it.
    std::atomic<std::int64_t> userID{42};
    // Declared last, so it is destroyed first, while the client, config and slot it was given and
    // the `userID` its callback reads still exist. Keep it below them.
    std::unique_ptr<IPCBridge> bridge;
};

TEST_F(IPCBridgeTest, RefusedGreetingsCloseOnlyTheirConnectionAndLeaveTheTokenUsable) {
    auto [port, token] = launch();
    // Sixty-four lower-case hex digits stand for 32 bytes.
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

    struct Case {
        std::string line;
        std::string reason;
    };
    // A JSON object of type "hello" whose token is absent, empty, wrong or one character too long
    // is a "bad token"; a line that is no such object, or whose token is not a string, is
    // "malformed". Three cases carry the real token, which gives the log search further down
    // something to find if it leaked.
    const std::vector<Case> cases{
        {R"({"type":"hello","session_uuid":"s"})", "bad token"},
        {R"({"type":"hello","token":"","session_uuid":"s"})", "bad token"},
        {R"({"type":"hello","token":")" + std::string(64, '0') + R"("})", "bad token"},
        {R"({"type":"hello","token":")" + token + R"(x"})", "bad token"},
        {"not json " + token, "malformed hello"},
        {R"({"type":"log","token":")" + token + R"("})", "malformed hello"},
        {R"({"type":"hello","token":42})", "malformed hello"},
        {R"(["hello"])", "malformed hello"},
        {"", "malformed hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Peer peer(port);
        peer.send(c.line + "\n");
        // The refusal is read before the close is checked, since `closedByBridge` would take an
        // unread reply as a sign of life.
        EXPECT_EQ(Json::parse(peer.readLine()), (Json{{"type", "hello-err"}, {"reason", c.reason}}));
        EXPECT_TRUE(peer.closedByBridge());
    }
    // The greeting's content, token included, never reaches the log.
    EXPECT_EQ(log().find(token), std::string::npos);
    EXPECT_NE(log().find("ipc: malformed hello (content omitted)"), std::string::npos);
    EXPECT_NE(log().find("ipc: token mismatch from 127.0.0.1:"), std::string::npos);

    // Nine refusals later the same token still works, so neither wrong guesses nor malformed lines
    // that contain it use it up.
    Peer good(port);
    good.hello(token);
    EXPECT_EQ(Json::parse(good.readLine()), (Json{{"type", "hello-ok"}, {"user_id", 42}}));
}

TEST_F(IPCBridgeTest, ATokenServesOneGreetingAndEachLaunchGetsItsOwn) {
    auto [port, first] = launch();
    userID = 0;  // nobody signed in: no "user_id"
    Peer a(port);
    a.hello(first, "uuid-a");
    EXPECT_EQ(a.readLine(), R"({"type":"hello-ok"})");
    // Polled, because the test does not assume that the UUID is already set when the reply
    // arrives.
    EXPECT_TRUE(eventually([&] { return bridge->currentSessionUUID() == "uuid-a"; }));

    Peer again(port);
    again.hello(first, "uuid-b");
    EXPECT_EQ(Json::parse(again.readLine())["reason"], "bad token");

    // A further launch keeps the listening port and changes just the token.
    auto next = bridge->endpointForLaunch();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->first, port);
    EXPECT_NE(next->second, first);
    auto latest = bridge->endpointForLaunch();  // an unused token is replaced
    Peer stale(port);
    stale.hello(next->second);
    EXPECT_EQ(Json::parse(stale.readLine())["reason"], "bad token");
    Peer b(port);
    b.hello(latest->second, "uuid-b");
    EXPECT_EQ(Json::parse(b.readLine())["type"], "hello-ok");
    EXPECT_TRUE(eventually([&] { return bridge->currentSessionUUID() == "uuid-b"; }));

    // The session UUID outlives its connection.
    b.close();
    EXPECT_TRUE(eventually([&] { return events("ipc:status").size() >= 2; }));
    EXPECT_EQ(bridge->currentSessionUUID(), "uuid-b");
}

TEST_F(IPCBridgeTest, ASilentClientIsDroppedButAGreetedOneMayIdle) {
    auto [port, token] = launch();
    Peer silent(port);
    // The bridge's 200 ms deadline falls well inside the 5 s this call waits.
    EXPECT_TRUE(silent.closedByBridge());
    EXPECT_TRUE(eventually([&] { return log().find("ipc: hello read failed: i/o timeout") != std::string::npos; }));

    // Half a greeting is as good as silence.
    Peer slow(port);
    // No line feed follows, so the bridge has no complete line to judge and it is the deadline
    // that ends the connection.
    slow.send(R"({"type":"hello","token":")");
    EXPECT_TRUE(slow.closedByBridge());

    Peer idle(port);
    idle.hello(token);
    EXPECT_EQ(Json::parse(idle.readLine())["type"], "hello-ok");
    // Outlasts the hello deadline three times over, to show that it stops counting once the
    // greeting is done.
    std::this_thread::sleep_for(quick().helloTimeout * 3);
    idle.sendLine(logRecord("still here"));
    EXPECT_TRUE(eventually([&] { return events("ipc:log").size() == 1; }));
    EXPECT_FALSE(idle.closedByBridge(0ms));
}

TEST_F(IPCBridgeTest, TheStreamSkipsWhatIsNotALogRecordAndRelaysTheRest) {
    auto [port, token] = launch();
    Peer peer(port);
    peer.hello(token);
    ASSERT_EQ(Json::parse(peer.readLine())["type"], "hello-ok");
    // Four lines to skip: plain text, an empty line, a second greeting and a JSON value that is
    // not an object. None of them may end the connection, or the records below would be lost.
    peer.send("garbage\n\n{\"type\":\"hello\",\"token\":\"x\"}\n[1,2]\n");
    peer.send(R"({"type":"log","msg":7})"
              "\n");  // a field of the wrong type
    // The 600 brackets are properly closed, so the line is valid JSON and its depth alone rules it
    // out, though it sits in a member that log records do not use.
    peer.send(R"({"type":"log","msg":"deep","x":)" + std::string(600, '[') + std::string(600, ']') +
              "}\n");  // nested deeper than anything is copied
    // This line ends in CR LF and must still count as a record.
    peer.send(R"({"type":"log","level":"warn","logger":"net","msg":"a","throwable":"trace"})"
              "\r\n");
    peer.send(R"({"type":"log","msg":"")"
              "\n");  // cut-off JSON
    // The end of the stream has to finish this line in place of a line feed.
    peer.send(R"({"type":"log","msg":"last, without a line feed"})");
    peer.close();

    // The second status event comes with the end of the stream. Waiting for it means the lines
    // before it have been dealt with, so the lists below can be compared exactly.
    EXPECT_TRUE(eventually([&] { return events("ipc:status").size() == 2; }));
    // The page gets the fields as the client sent them: "warn" keeps its lower case and absent
    // fields stay absent, unlike in the ingest body, where the level is written in capitals.
    EXPECT_EQ(events("ipc:log"),
              (std::vector<Json>{
                  {{"type", "log"}, {"level", "warn"}, {"logger", "net"}, {"msg", "a"}, {"throwable", "trace"}},
                  {{"type", "log"}, {"msg", "last, without a line feed"}}}));
    EXPECT_EQ(events("ipc:status"), (std::vector<Json>{{{"connected", true}}, {{"connected", false}}}));
    EXPECT_EQ(bridge->pendingCount(), 2u);  // no launcher token: they wait
    EXPECT_TRUE(eventually([&] { return log().find("ipc: stream closed (127.0.0.1:") != std::string::npos; }));
}

TEST_F(IPCBridgeTest, ALineLongerThanTheBoundEndsTheConnection) {
    IPCBridgeLimits limits = quick();
    limits.maxLineBytes = 4096;
    auto [port, token] = launch(limits);
    Peer peer(port);
    peer.hello(token);
    ASSERT_EQ(Json::parse(peer.readLine())["type"], "hello-ok");
    // The other fields and punctuation add 47 bytes to the 4000, which makes a line of 4047
    // against the bound of 4096.
    peer.sendLine(logRecord(std::string(4000, 'x')));  // within the bound
    // 65536 letters and no line feed: the bridge has to give up on the length reached so far, as
    // the end of the line never comes.
    peer.send(R"({"type":"log","msg":")" + std::string(64 * 1024, 'y'));
    EXPECT_TRUE(peer.closedByBridge());
    EXPECT_EQ(events("ipc:log").size(), 1u);
    EXPECT_NE(log().find("ipc: line longer than 4096 bytes from 127.0.0.1:"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return events("ipc:status").size() == 2; }));

    // The same bound holds for the greeting.
    auto again = bridge->endpointForLaunch();
    Peer huge(port);
    // Twice the bound, again without a line feed, so the length ends this connection before the
    // content can be judged.
    huge.send(std::string(8192, '{'));
    EXPECT_TRUE(huge.closedByBridge());
    EXPECT_TRUE(eventually(
        [&] { return log().find("ipc: hello read failed: line longer than 4096 bytes") != std::string::npos; }));
}

TEST_F(IPCBridgeTest, RecordsArriveInBatchesWithTheIngestShape) {
    signIn();
    auto [port, token] = launch();
    Peer peer(port);
    peer.hello(token, "8d3c0f0e-5b0a-4c55-9a43-2f1f6a3e9d10");
    ASSERT_EQ(Json::parse(peer.readLine())["type"], "hello-ok");

    // Taken before the first record is sent, as the lower limit for the stamp that the bridge
    // fills in.
    const auto before = std::chrono::system_clock::now();
    peer.sendLine({{"type", "log"}, {"level", "warn"}, {"msg", "no time stamp"}});
    // The euro sign takes three bytes, at offsets 15999 to 16001, so a plain cut at 16000 would
    // keep one of them. The whole character must go, which leaves 15999 letters. This record also
    // names no level and is expected to arrive as "INFO".
    peer.sendLine({{"type", "log"},
                   {"logger", "render"},
                   // The cut at 16000 bytes falls inside the euro sign.
                   {"msg", std::string(15999, 'm') + "\u20ac" + std::string(4000, 'm')},
                   {"ts", "t1"},
                   {"throwable", "java.lang.Error\n\tat x"}});
    // Counting starts at 2 because two records went before, so the number in each message equals
    // its place among the 250 entries.
    for (int i = 2; i < 250; ++i) peer.sendLine(logRecord("m" + std::to_string(i)));
    // The first batch goes once 100 are waiting, while the stream is open.
    EXPECT_TRUE(eventually([&] { return wire.count() >= 1; }));
    EXPECT_GE(ingested().size(), kFlushThreshold);
    // Records still below the threshold now depend on the end of the stream, since the next tick
    // is an hour away.
    peer.close();
    EXPECT_TRUE(eventually([&] { return ingested().size() == 250; }));

    const HttpRequest first = wire.requests().front();
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.url, "https://service.test/api/launcher/log-ingest");
    EXPECT_EQ(first.headers.get("Authorization"), "Bearer " + kLauncherToken);
    EXPECT_EQ(first.timeout, 15s);
    EXPECT_EQ(first.bodyLimit, 1048576);
    const Json body = Json::parse(first.body);
    EXPECT_EQ(body["session_uuid"], "8d3c0f0e-5b0a-4c55-9a43-2f1f6a3e9d10");
    // Compared as raw text from position 0, which pins the order of the members and the capitals
    // of "WARN"; it stops before the stamp, whose value is not known in advance.
    EXPECT_EQ(first.body.find(R"({"entries":[{"level":"WARN","msg":"no time stamp","ts":")"), 0u) << first.body;

    const auto entries = ingested();
    // The flush time stands in for the missing stamp.
    const std::string stamp = entries[0]["ts"];
    EXPECT_GE(stamp, rfc3339Nano(before));
    EXPECT_LE(stamp, rfc3339Nano(std::chrono::system_clock::now()));
    EXPECT_EQ(entries[1], (Json{{"level", "INFO"},
                                {"logger", "render"},
                                {"msg", std::string(15999, 'm')},
                                {"ts", "t1"},
                                {"throwable", "java.lang.Error\n\tat x"}}));
    // Order must hold across batches as well as within them.
    for (int i = 2; i < 250; ++i) ASSERT_EQ(entries[static_cast<std::size_t>(i)]["msg"], "m" + std::to_string(i));
    EXPECT_TRUE(eventually([&] { return log().find("log-ingest: flushed ") != std::string::npos; }));
    EXPECT_EQ(bridge->pendingCount(), 0u);
}

TEST_F(IPCBridgeTest, TheTickSendsAFewRecordsAndNothingGoesWithoutTokenOrSession) {
    IPCBridgeLimits limits = quick();
    limits.flushInterval = 100ms;
    auto [port, token] = launch(limits);
    Peer peer(port);
    peer.hello(token, "");  // a client that names no session
    ASSERT_EQ(Json::parse(peer.readLine())["type"], "hello-ok");
    for (int i = 0; i < 3; ++i) peer.sendLine(logRecord("r" + std::to_string(i)));
    signIn();
    // Three ticks pass with a launcher token present, so the empty session alone holds the records
    // back.
    std::this_thread::sleep_for(limits.flushInterval * 3);
    EXPECT_EQ(wire.count(), 0u);
    EXPECT_EQ(bridge->pendingCount(), 3u);

    auto next = bridge->endpointForLaunch();
    Peer second(port);
    second.hello(next->second, "uuid-2");
    ASSERT_EQ(Json::parse(second.readLine())["type"], "hello-ok");
    // The second client sends no records. These are the three from the first connection, far below
    // the flush threshold, so the tick sends them, under the session that is current at that time.
    EXPECT_TRUE(eventually([&] { return ingested().size() == 3; }));
    EXPECT_EQ(Json::parse(wire.last().body)["session_uuid"], "uuid-2");
}

TEST_F(IPCBridgeTest, WhileNothingCanBeSentTheOldestRecordsMakeWay) {
    IPCBridgeLimits limits = quick();
    limits.maxPendingRecords = 50;
    auto [port, token] = launch(limits);
    Peer peer(port);
    peer.hello(token);
    ASSERT_EQ(Json::parse(peer.readLine())["type"], "hello-ok");
    for (int i = 0; i < 120; ++i) peer.sendLine(logRecord("r" + std::to_string(i)));
    // The page receives all 120 records; the bound applies to the queue for the ingest endpoint.
    EXPECT_TRUE(eventually([&] { return events("ipc:log").size() == 120; }));
    EXPECT_EQ(bridge->pendingCount(), 50u);
    // 120 records less the 50 kept: r0 to r69 are gone, so r70 must be the first one delivered.
    EXPECT_EQ(bridge->droppedCount(), 70u);

    signIn();
    peer.close();  // the end of the stream flushes
    EXPECT_TRUE(eventually([&] { return ingested().size() == 50; }));
    const auto entries = ingested();
    EXPECT_EQ(entries.front()["msg"], "r70");
    EXPECT_EQ(entries.back()["msg"], "r119");
}

TEST_F(IPCBridgeTest, AFloodWhileTheServiceIsDownStaysWithinTheBounds) {
    signIn();
    // Stays in force until the test sets another answer, so each flush before that fails.
    wire.answer(503, R"({"error":"maintenance"})");
    IPCBridgeLimits limits = quick();
    limits.maxPendingRecords = 2000;
    auto [port, token] = launch(limits);
    Peer peer(port);
    peer.hello(token);
    ASSERT_EQ(Json::parse(peer.readLine())["type"], "hello-ok");

    std::atomic<bool> sending{true};
    // Needs no lock: the watcher alone writes it, and the test reads it after joining that thread.
    std::size_t most = 0;
    std::thread watcher([&] {
        while (sending) {
            most = std::max(most, bridge->pendingCount());
            std::this_thread::yield();
        }
    });
    const std::string record = logRecord(std::string(200, 'f')).dump() + "\n";
    std::string burst;
    // 100 records to a burst and 200 bursts make the 20 000 records, with far fewer calls to
    // `send`.
    for (int i = 0; i < 100; ++i) burst += record;
    for (int i = 0; i < 200; ++i) peer.send(burst);  // 20 000 records
    EXPECT_TRUE(eventually([&] { return events("ipc:log").size() == 20'000; }));
    sending = false;
    watcher.join();

    // Failed batches that go back into the queue must fit under the same bound as new records.
    EXPECT_LE(most, limits.maxPendingRecords);
    EXPECT_GT(wire.count(), 0u);
    EXPECT_GT(bridge->droppedCount(), 0u);
    // The reason in the log is the "error" text of the service's answer.
    EXPECT_NE(log().find("log-ingest failed: maintenance"), std::string::npos);

    // A failed batch below the re-queue bound is kept for the next try.
    peer.close();
    EXPECT_TRUE(eventually([&] { return events("ipc:status").size() == 2; }));
    std::this_thread::sleep_for(300ms);  // the end-of-stream flush fails and settles
    EXPECT_LT(bridge->pendingCount(), kRequeueBound);
    wire.answer(200, "{}");
    auto next = bridge->endpointForLaunch();
    Peer later(port);
    later.hello(next->second);
    ASSERT_EQ(Json::parse(later.readLine())["type"], "hello-ok");
    // Both counts are the baseline for the sums below and must be taken before the new record is
    // sent, because its arrival and the close start the next flush.
    const std::size_t kept = bridge->pendingCount();
    const std::size_t sentBefore = wire.count();
    later.sendLine(logRecord("after the outage"));
    later.close();
    // The kept records go first, in requests of at most kIngestBatchLimit.
    EXPECT_TRUE(
        eventually([&] { return Json::parse(wire.last().body)["entries"].back()["msg"] == "after the outage"; }));
    const auto delivered = ingested();
    const auto requests = wire.requests();
    std::size_t afterOutage = 0;
    // Starts at `sentBefore` because earlier requests failed and carried entries that are sent
    // again; counting those would spoil the sum of `kept` plus one.
    for (std::size_t i = sentBefore; i < requests.size(); ++i) {
        const Json body = Json::parse(requests[i].body);
        EXPECT_LE(body["entries"].size(), kIngestBatchLimit);
        afterOutage += body["entries"].size();
    }
    EXPECT_EQ(afterOutage, kept + 1);
    EXPECT_EQ(delivered.back()["msg"], "after the outage");
}

TEST_F(IPCBridgeTest, StartIsIdempotentAndStopClosesOpenConnections) {
    auto [port, token] = launch();
    // The second call must leave port and token alone: the greeting below still uses the pair from
    // the first start.
    EXPECT_TRUE(bridge->start().has_value());
    EXPECT_EQ(bridge->port(), port);
    Peer peer(port);
    peer.hello(token);
    ASSERT_EQ(Json::parse(peer.readLine())["type"], "hello-ok");
    // Has not greeted when `stop` is called, so the bridge is stopped with a connection still
    // waiting for its hello.
    Peer silent(port);
    bridge->stop();
    EXPECT_TRUE(peer.closedByBridge(1s));
    // Port 0 means the bridge is not listening, and in that state no endpoint is given out.
    EXPECT_EQ(bridge->port(), 0);
    EXPECT_FALSE(bridge->endpointForLaunch().has_value());
    EXPECT_NE(log().find("ipc: listening on 127.0.0.1:" + std::to_string(port)), std::string::npos);
}

TEST(RFC3339Nano, DropsTrailingZerosOfTheFraction) {
    using namespace std::chrono;
    const sys_seconds base = sys_days{2026y / 12 / 15} + 14h + 3min + 7s;
    struct Case {
        nanoseconds fraction;
        const char* text;
    };
    // A zero fraction loses its point as well, 120 ms is 120000000 ns and shrinks to ".12", and 5
    // ns keeps all nine digits because leading zeros carry the value.
    for (const Case& c :
         {Case{0ns, "2026-12-15T14:03:07Z"}, Case{120ms, "2026-12-15T14:03:07.12Z"},
          Case{5ns, "2026-12-15T14:03:07.000000005Z"}, Case{999999999ns, "2026-12-15T14:03:07.999999999Z"}}) {
        // The cast keeps every nanosecond only where the system clock counts in nanoseconds, as in
        // libstdc++; a coarser clock would cut the 5 ns away.
        EXPECT_EQ(rfc3339Nano(time_point_cast<system_clock::duration>(base + c.fraction)), c.text);
    }
}

}  // namespace
}  // namespace halvo::test
