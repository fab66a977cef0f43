#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <re2/re2.h>

#include "base/version.hpp"
#include "diagnostics/diagnostic_report.hpp"
#include "diagnostics/support.hpp"
#include "diagnostics/support_methods.hpp"
#include "support_fixture.hpp"

namespace halvo {
namespace {

using test::readFile;
using test::tokenOf;
using test::writeFile;

// Secrets as they turn up in logs and notes; none may reach the service.
const std::vector<std::string> kSecrets = {
    tokenOf('t'),
    "Bearer",
    "c2VjcmV0LWJlYXJlcg",
    "eyJhbGciOiJIUzI1NiJ9aaaa",
    "77|abcdefghijklmnopqrstuvwxyz0123456789",
    "hunter2",
    "oauth-code-1",
    "alice",
    R"(C:\Users\Bob)",
};

std::string secretLines() {
    return "auth header: Authorization: Bearer c2VjcmV0LWJlYXJlcg\n"
           "loaded token " + tokenOf('t') + " from the store\n"
           "jwt eyJhbGciOiJIUzI1NiJ9aaaa.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c\n"
           "pat 77|abcdefghijklmnopqrstuvwxyz0123456789\n"
           "sign-in body {\"password\": \"hunter2\"}\n"
           "callback https://web.test/cb?code=oauth-code-1&lang=en\n"
           "jar /home/alice/Halvo/client.jar and C:\\Users\\Bob\\Halvo\n";
}

class SupportReport : public test::SupportFixture {
protected:
    void SetUp() override {
        signedInAs(tokenOf('t'));
        config.update([](LauncherConfig& c) { c.InstallUUID = "5d1c7a52-0000-4000-8000-000000000001"; });
        // More than the 4096 bytes of the launcher tail, secrets at the end.
        std::string launcherLog = "first line is cut\n";
        for (int i = 0; i < 100; ++i) launcherLog += "2026-12-15T10:00:00Z startup: step " + std::to_string(i) + "\n";
        writeFile(home.root() / "launcher.log", launcherLog + secretLines());
        writeFile(home.root() / "logs" / "session-latest.txt", "client booted\n" + secretLines());
    }

    static void expectNoSecret(const std::string& text) {
        for (const auto& secret : kSecrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
};

TEST_F(SupportReport, APreviewCollectsEverythingRedactedAndSendsNothing) {
    sessionUUID = "9a1e0c52-1111-4222-8333-444455556666";
    const DiagnosticPayload p = support.PreviewSupportReport();

    EXPECT_TRUE(parsesAsUUID(p.RequestID)) << p.RequestID;
    EXPECT_NE(support.PreviewSupportReport().RequestID, p.RequestID);
    EXPECT_EQ(p.SessionUUID, sessionUUID);
    EXPECT_EQ(p.Category, "technical");
    EXPECT_EQ(p.LauncherVersion, launcherVersion());
    EXPECT_EQ(p.InstallUUID, "5d1c7a52-0000-4000-8000-000000000001");
    EXPECT_TRUE(p.OS.starts_with("linux/")) << p.OS;
    EXPECT_EQ(p.JRE, "not installed");
    EXPECT_FALSE(p.CPU.empty());
    EXPECT_GT(p.RAMBytes, 0);
    EXPECT_TRUE(p.Subject.empty() && p.Note.empty() && p.Abilities.empty());

    // One check per host and port, in this order.
    ASSERT_GE(pings.size(), 3u);
    EXPECT_EQ(pings[0].host, "service.test");
    EXPECT_EQ(pings[0].port, 43500);
    EXPECT_EQ(pings[1].host, "service.test");
    EXPECT_EQ(pings[1].port, 443);
    EXPECT_EQ(pings[2].host, "web.test");
    EXPECT_EQ(pings[2].port, 443);
    EXPECT_EQ(p.PingGame, "7ms");
    EXPECT_EQ(p.PingCacheCDN, "7ms");
    EXPECT_EQ(p.PingWeb, "7ms");

    // The launcher tail is its last 4096 bytes from the first whole line.
    EXPECT_LE(p.LauncherLogTail.size(), 4096u);
    EXPECT_TRUE(p.LauncherLogTail.starts_with("2026-12-15T10:00:00Z startup: step ")) << p.LauncherLogTail.substr(0, 60);
    EXPECT_NE(p.LauncherLogTail.find("[REDACTED]/Halvo/client.jar"), std::string::npos);
    EXPECT_TRUE(p.ClientLogTail.starts_with("client booted\n"));
    expectNoSecret(p.LauncherLogTail);
    expectNoSecret(p.ClientLogTail);
    EXPECT_EQ(wire.count(), 0u);
}

TEST_F(SupportReport, ASubmittedReportCarriesNoSecretWhateverThePlayerEdited) {
    route("/api/launcher/diagnostics", 200, R"({"ticket_id":"HLV8K2Q9"})");
    DiagnosticPayload p = support.PreviewSupportReport();
    p.Subject = "Game will not start";
    p.Category = "bug";
    p.Note = "It crashes. " + secretLines();
    p.ClientLogTail += "\nplayer pasted password=hunter2 and " + tokenOf('t');

    auto ticket = support.SubmitSupportReport(p);
    ASSERT_TRUE(ticket) << ticket.error().message;
    EXPECT_EQ(*ticket, "HLV8K2Q9");

    const HttpRequest sent = wire.last();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url, "https://service.test/api/launcher/diagnostics");
    EXPECT_EQ(sent.timeout, std::chrono::seconds(15));
    expectNoSecret(sent.body);
    const Json body = Json::parse(sent.body);
    EXPECT_EQ(body["request_id"], p.RequestID);
    EXPECT_EQ(body["subject"], "Game will not start");
    EXPECT_EQ(body["category"], "bug");
    EXPECT_TRUE(body["note"].get<std::string>().starts_with("It crashes. auth header: [REDACTED]"));
    // Empty members are left out, not sent as "".
    EXPECT_FALSE(body.contains("session_uuid"));
    EXPECT_FALSE(body.contains("abilities"));
    EXPECT_NE(readFile(home.root() / "launcher.log").find("support bundle submitted: HLV8K2Q9"), std::string::npos);
}

TEST_F(SupportReport, SubmittingNeedsAPreviewAndASignedInPlayer) {
    DiagnosticPayload unpreviewed;
    unpreviewed.Note = "help";
    auto r = support.SubmitSupportReport(unpreviewed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "preview the report before submitting");

    DiagnosticPayload previewed = support.PreviewSupportReport();
    signedInAs("");
    for (auto attempt : {support.SubmitSupportReport(previewed), support.CollectSupportBundle("help")}) {
        ASSERT_FALSE(attempt);
        EXPECT_EQ(attempt.error().message, "not signed in — log in first");
    }
    EXPECT_EQ(wire.count(), 0u);
}

TEST_F(SupportReport, AReplyWithoutATicketIDGivesAnEmptyIDAndFailuresComeBackAsTheyAre) {
    route("/api/launcher/diagnostics", 200, "{}");
    EXPECT_EQ(support.CollectSupportBundle("note").value(), "");
    route("/api/launcher/diagnostics", 429, R"({"error":"Too many reports; try again later."})");
    auto limited = support.CollectSupportBundle("note");
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().message, "Too many reports; try again later.");
}

TEST_F(SupportReport, ABundleWithoutPreviewGoesOutWithUnreachableHostsAndTheNoteAsGiven) {
    // A service on a loopback address where nothing listens on the game
    // port: the real reachability check fails, the report still goes out.
    const ServiceEndpoints local{"https://127.0.0.1:1", "https://127.0.0.1:2", "", {}};
    sessionUUID = "9a1e0c52-1111-4222-8333-444455556666";
    Support direct{client, config, local, [this] { return sessionUUID; }};
    wire.answer(200, R"({"ticket_id":"HLV00001"})");

    ASSERT_EQ(direct.CollectSupportBundle("note with password=kept").value(), "HLV00001");
    const Json body = Json::parse(wire.last().body);
    EXPECT_EQ(wire.last().url, "https://127.0.0.1:1/api/launcher/diagnostics");
    EXPECT_TRUE(body["ping_game"].get<std::string>().starts_with("unreachable: dial tcp 127.0.0.1:43500: "))
        << body["ping_game"];
    EXPECT_EQ(body["note"], "note with password=kept");
    for (const char* absent : {"request_id", "session_uuid", "category", "subject"})
        EXPECT_FALSE(body.contains(absent)) << absent;
    expectNoSecret(body["launcher_log_tail"].get<std::string>() + body["client_log_tail"].get<std::string>());
}

TEST(PingHost, TimesAnOpenPortAndNamesTheFailureOfAClosedOne) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    EXPECT_TRUE(RE2::FullMatch(pingHost("127.0.0.1", port, kPingTimeout), R"(\d+ms)"));
    close(listener);
    EXPECT_EQ(pingHost("127.0.0.1", port, kPingTimeout),
              "unreachable: dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: Connection refused");
}

// The lookup is inside the limit too: a resolver that answers only after
// the limit (a slow or dead name server) does not hold the report.
TEST(PingHost, ANameLookupSlowerThanTheLimitIsATimeout) {
    auto slow = [](const std::string& host, const std::string& port, addrinfo** found) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return resolveWithSystem(host, port, found);
    };
    EXPECT_EQ(pingHost("localhost", 9, std::chrono::milliseconds(100), slow),
              "unreachable: dial tcp: lookup localhost: i/o timeout");
    auto failing = [](const std::string&, const std::string&, addrinfo**) { return EAI_NONAME; };
    EXPECT_EQ(pingHost("nowhere.invalid", 443, kPingTimeout, failing),
              std::string("unreachable: dial tcp: lookup nowhere.invalid: ") + gai_strerror(EAI_NONAME));
}

TEST(DiagnosticPayloadJson, LeavesOutEmptyMembersAndRejectsWrongTypes) {
    DiagnosticPayload p;
    EXPECT_EQ(payloadJson(p).dump(), "{}");
    p.RequestID = "r";
    p.RAMBytes = 17179869184;
    p.Note = "n";
    EXPECT_EQ(payloadJson(p).dump(), R"({"request_id":"r","ram_bytes":17179869184,"note":"n"})");

    auto decoded = decodePayload(Json::parse(R"({"request_id":"r","ram_bytes":17179869184,"unknown":1})"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->RAMBytes, 17179869184);
    auto wrong = decodePayload(Json::parse(R"({"ram_bytes":"16 GB"})"));
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().message.starts_with("invalid diagnostic report: ")) << wrong.error().message;
}

TEST_F(SupportReport, TheBoundMethodsAreRegisteredByTheirNames) {
    MethodTable table;
    registerSupportMethods(table, support);
    EXPECT_EQ(table.names(), (std::vector<std::string>{"CollectSupportBundle", "GetSupportTicket", "GetSupportTickets",
                                                        "PreviewSupportReport", "ReplySupportTicket",
                                                        "SetSupportTicketClosed", "SubmitSupportReport",
                                                        "UploadSupportScreenshot"}));
    // The page's report arrives as JSON and is checked like any other.
    auto submit = (*table.find("SubmitSupportReport"))(Json::array({Json{{"note", "x"}}}));
    ASSERT_FALSE(submit);
    EXPECT_EQ(submit.error().message, "preview the report before submitting");
    auto preview = (*table.find("PreviewSupportReport"))(Json::array());
    ASSERT_TRUE(preview);
    EXPECT_EQ((*preview)["category"], "technical");
    EXPECT_FALSE(preview->contains("note"));
}

}  // namespace
}  // namespace halvo
