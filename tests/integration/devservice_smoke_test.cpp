// halvo-devservice as a program: it starts on ephemeral ports and says so,
// serves sign-in over TLS signed by the dev CA, injects faults, counts
// connections, lets a plain HTTP client finish a browser pairing, publishes
// releases signed with the build's release key, and stops with exit code 0
// on SIGTERM.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <latch>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/strings.hpp"
#include "halvo/build_settings.hpp"
#include "release/canonical_json.hpp"
#include "release/trusted_release_keys.hpp"
#include "totp.hpp"

// Starts the halvo-devservice executable as a child process and checks it from outside over HTTPS.
// A test that needs the service builds its own DevService, which spawns the binary, reads the two
// address lines from its standard output to learn the ports, and hands out httplib clients that
// verify against the dev CA. The post and get helpers send the request, record a wrong status as a
// test failure and return the parsed reply. Faults, counters, pairings and announcement settings
// live in the service process, so the order of requests within a test matters. The release tests
// recompute hashes and check signatures with OpenSSL against the values in halvo::build.
extern char** environ;

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// One dev service process on ephemeral ports. Its standard input is a pipe
// held by the test, so the service also stops when the test dies.
class DevService {
public:
    // `extra`: options after the ports; `waitLines`: how long to wait for
    // each address line (the large world takes seconds to build).
    explicit DevService(std::vector<std::string> extra = {}, int waitLines = 10000) : waitLines_(waitLines) {
        // Dropped connections must fail the client's call, not kill the test.
        std::signal(SIGPIPE, SIG_IGN);
        // Index 0 is the read end and index 1 the write end: the child writes to `out` and reads
        // from `in`.
        int out[2];
        int in[2];
        // Close-on-exec keeps the test's own pipe ends out of the child. If the child inherited
        // in[1], it would hold its own standard input open and would not see end of file when the
        // test dies. The dup2 actions below clear the flag on the two descriptors the child does
        // need.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // `args` owns the characters that `argv` points into, so it must be complete before the
        // pointers are taken and must outlive the spawn call.
        std::vector<std::string> args = {HALVO_DEVSERVICE_BIN, "--port", "0", "--web-port", "0",
                                         "--exit-on-stdin-eof"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The child has its own copies of these two ends. Keeping out[1] open here would hide the
        // child's death: readLine would then run into its timeout instead of seeing end of file.
        close(out[1]);
        close(in[0]);
        stdout_ = out[0];
        stdin_ = in[1];
        // posix_spawn returns the error number itself, so the result is tested directly and not
        // through errno.
        if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
        // Elements of a braced list are evaluated left to right, so the service line is read
        // before the web line.
        firstLines = {readLine(), readLine()};
        std::smatch m;
        if (std::regex_match(firstLines[0], m, std::regex(R"(service: https://127\.0\.0\.1:(\d+))"))) {
            servicePort = std::stoi(m[1]);
        }
        if (std::regex_match(firstLines[1], m, std::regex(R"(web: https://127\.0\.0\.1:(\d+))"))) {
            webPort = std::stoi(m[1]);
        }
    }

    // Kills without a graceful stop, so the outcome of a test does not depend on the shutdown
    // path. The waitpid after it reaps the child, which would otherwise stay behind as a zombie
    // for the rest of the test run.
    ~DevService() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(stdout_);
        close(stdin_);
    }

    // Sends `signal` and returns the wait status, or -1 after 10 s.
    int stop(int signal) {
        // Polls 1000 times with 10 ms between, hence the 10 s limit. WNOHANG makes waitpid return
        // 0 while the child still runs. Once the child is reaped, pid_ goes back to -1 so that the
        // destructor cannot signal a process that has since been given the same id. After a
        // timeout pid_ is kept, and the destructor does the killing.
        kill(pid_, signal);
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    // Makes a new client on each call, and with it a separate connection, which the connection
    // counting test relies on. Only the dev CA file is given as trust, and verification is on, so
    // a service with a certificate from elsewhere fails the request. The read timeout is in
    // seconds.
    [[nodiscard]] std::unique_ptr<httplib::SSLClient> client(int port) const {
        auto cli = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
        cli->set_ca_cert_path(HALVO_DEVSERVICE_CERTS "/ca.pem");
        cli->enable_server_certificate_verification(true);
        cli->set_read_timeout(10);
        return cli;
    }
    [[nodiscard]] std::unique_ptr<httplib::SSLClient> service() const { return client(servicePort); }
    [[nodiscard]] std::unique_ptr<httplib::SSLClient> web() const { return client(webPort); }

    // Kept as read, so that a failed start can show what the program printed instead of an
    // address.
    std::vector<std::string> firstLines;
    // Both ports stay 0 when their address line did not come or did not match.
    int servicePort = 0;
    int webPort = 0;

private:
    // Reads one byte at a time so that nothing after the newline is taken from the pipe; the next
    // call starts exactly at the next line. The timeout applies to each byte, not to the line as a
    // whole. Timeout, end of file and read error all end the line early and return what has
    // arrived so far.
    std::string readLine() {
        std::string line;
        char c = 0;
        while (true) {
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, waitLines_) != 1 || read(stdout_, &c, 1) != 1 || c == '\n') return line;
            line.push_back(c);
        }
    }

    // In milliseconds, as poll takes it.
    int waitLines_ = 10000;
    // Above 0 only while there is a child that still has to be killed and reaped.
    pid_t pid_ = -1;
    int stdout_ = -1;
    int stdin_ = -1;
};

// Failures are recorded without ending the test, so the caller goes on with whatever is returned:
// null when the exchange itself failed, otherwise the parsed body. Parsing runs with exceptions
// off, so a body that is not JSON, such as the empty one of a status-only fault, gives a discarded
// value instead of a throw. Reading a field from either kind does throw, which fails the test at
// that point.
Json post(httplib::SSLClient& cli, const std::string& path, const Json& body, int expectStatus,
          const httplib::Headers& headers = {}) {
    auto res = cli.Post(path.c_str(), headers, body.dump(), "application/json");
    if (!res) {
        ADD_FAILURE() << path << ": " << httplib::to_string(res.error());
        return {};
    }
    EXPECT_EQ(res->status, expectStatus) << path << " " << res->body;
    return Json::parse(res->body, nullptr, false);
}

// Works like post, with the same results for a failed exchange and a body that is not JSON.
Json get(httplib::SSLClient& cli, const std::string& path, int expectStatus, const httplib::Headers& headers = {}) {
    auto res = cli.Get(path.c_str(), headers);
    if (!res) {
        ADD_FAILURE() << path << ": " << httplib::to_string(res.error());
        return {};
    }
    EXPECT_EQ(res->status, expectStatus) << path << " " << res->body;
    return Json::parse(res->body, nullptr, false);
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Computes the code for the present moment, so call it right before the code is sent: it changes
// with each 30-second step. `secret` must be valid base32, because the decoded key is used
// unchecked.
std::string currentTotp(const char* secret) {
    auto key = halvo::devservice::base32Decode(secret);
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return halvo::devservice::totpCode(*key, now.count());
}

TEST(DevServiceTotp, MatchesTheRfc6238Sha1Vectors) {
    const std::string seed = "12345678901234567890";
    std::vector<unsigned char> key(seed.begin(), seed.end());
    // The time needs 64 bits: the last case, 20000000000, lies beyond the range of a 32-bit
    // integer.
    struct Case {
        std::int64_t time;
        const char* code;
    } cases[] = {{59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
                 {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"}};
    // Asks for 8 digits, as in the published vectors; sign-in uses the default length. The pair
    // 1111111109 and 1111111111 is only two seconds apart but straddles a step: divided by 30 they
    // give 37037036 and 37037037, so the codes must differ.
    for (const auto& c : cases) EXPECT_EQ(halvo::devservice::totpCode(key, c.time, 8), c.code) << c.time;
    // The seed secret documented for tests, in base32.
    EXPECT_EQ(halvo::devservice::base32Encode(*halvo::devservice::base32Decode("JBSWY3DPEHPK3PXP")), "JBSWY3DPEHPK3PXP");
    // Spaces and "!" are outside the base32 alphabet, and the decoder must report that with an
    // empty result instead of skipping them.
    EXPECT_FALSE(halvo::devservice::base32Decode("not base32!"));
}

TEST(DevService, PrintsItsTwoOriginsAndServesSignInOverTrustedTls) {
    DevService ds;
    ASSERT_GT(ds.servicePort, 0) << ds.firstLines[0];
    ASSERT_GT(ds.webPort, 0) << ds.firstLines[1];
    // Two separate listeners: with both ports requested as 0, each must get one of its own.
    EXPECT_NE(ds.servicePort, ds.webPort);

    auto cli = ds.service();
    Json login = post(*cli, "/api/launcher/login", {{"email", "player@halvo.test"}, {"password", "player-password"}}, 200);
    std::string token = login.value("token", "");
    // 64 hex digits, that is 32 bytes. The redaction check in the connection test expects the same
    // length.
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
    Json me = get(*cli, "/api/launcher/me", 200, bearer(token));
    EXPECT_EQ(me["user"]["email"], "player@halvo.test");
    EXPECT_EQ(me["user"]["active"], true);

    get(*cli, "/api/launcher/me", 401);
    get(*cli, "/api/launcher/me", 401, bearer(std::string(64, 'a')));
    // The token answered 200 above; after the logout the same request must be refused, so signing
    // out has to end the session in the service and not just in the client.
    post(*cli, "/api/launcher/logout", Json::object(), 200, bearer(token));
    get(*cli, "/api/launcher/me", 401, bearer(token));
}

TEST(DevService, RefusesSignInsAsTheLauncherExpects) {
    DevService ds;
    auto cli = ds.service();
    // A wrong password and an unknown address share one status and error, so the reply does not
    // reveal whether an account exists. The 403 rows send the password that goes with their
    // account and are refused for the account's state.
    struct Case {
        const char* email;
        const char* password;
        int status;
        const char* error;
    } cases[] = {
        {"player@halvo.test", "wrong-password", 401, "invalid_credentials"},
        {"nobody@halvo.test", "player-password", 401, "invalid_credentials"},
        {"banned@halvo.test", "banned-password", 403, "banned"},
        {"locked@halvo.test", "locked-password", 403, "account_locked"},
        {"disabled@halvo.test", "disabled-password", 403, "account_disabled"},
    };
    for (const auto& c : cases) {
        Json reply = post(*cli, "/api/launcher/login", {{"email", c.email}, {"password", c.password}}, c.status);
        EXPECT_EQ(reply.value("error", ""), c.error) << c.email;
    }
    // Five failures of one address put it on cooldown, even for the right password.
    for (int i = 0; i < 4; ++i) post(*cli, "/api/launcher/login", {{"email", "player@halvo.test"}, {"password", "x"}}, 401);
    // The first row of the table was already a failure for this address, so the four above make
    // five and this sixth attempt meets the cooldown.
    Json cooled = post(*cli, "/api/launcher/login", {{"email", "player@halvo.test"}, {"password", "player-password"}}, 429);
    EXPECT_EQ(cooled.value("error", ""), "cooldown");
}

TEST(DevService, SecondFactorTakesAuthenticatorCodesAndRecoveryCodesOnce) {
    DevService ds;
    auto cli = ds.service();
    // Signs in with the password again on each call and returns a fresh challenge. It also checks
    // that the reply offers exactly these methods, since the whole object is compared.
    auto challenge = [&] {
        Json r = post(*cli, "/api/launcher/login", {{"email", "totp@halvo.test"}, {"password", "totp-password"}}, 200);
        EXPECT_EQ(r.value("needs_2fa", false), true);
        EXPECT_EQ(r["two_factor_methods"], Json({{"device_key", false}, {"authenticator", true}, {"recovery", true}}));
        return r.value("challenge", "");
    };
    // This one challenge serves three attempts, and their order matters: a wrong code must leave
    // it usable, the right code then uses it up, and after that it is reported as expired before
    // the code is looked at.
    std::string first = challenge();
    EXPECT_EQ(post(*cli, "/api/launcher/2fa", {{"challenge", first}, {"code", "000000"}}, 401).value("error", ""),
              "invalid_code");
    Json ok = post(*cli, "/api/launcher/2fa", {{"challenge", first}, {"code", currentTotp("JBSWY3DPEHPK3PXP")}}, 200);
    EXPECT_EQ(ok["user"]["email"], "totp@halvo.test");
    // A used challenge is gone.
    EXPECT_EQ(post(*cli, "/api/launcher/2fa", {{"challenge", first}, {"code", "000000"}}, 401).value("error", ""),
              "challenge_expired");

    // Each attempt with the recovery code gets its own challenge. The second refusal must
    // therefore be about the spent code, invalid_code, and not about a used challenge, which would
    // read challenge_expired.
    post(*cli, "/api/launcher/2fa", {{"challenge", challenge()}, {"code", "K7Q2M-X9P4D"}}, 200);
    EXPECT_EQ(post(*cli, "/api/launcher/2fa", {{"challenge", challenge()}, {"code", "k7q2m-x9p4d"}}, 401).value("error", ""),
              "invalid_code");
}

TEST(DevService, FaultsReplaceTheNextAnswersOfTheirPath) {
    DevService ds;
    // One keep-alive connection throughout: a faulted request must leave it
    // usable for the next one (its body read, nothing left behind).
    auto control = ds.service();
    control->set_keep_alive(true);
    const std::string path = "/api/launcher/verify/start";
    struct Case {
        const char* name;
        Json fault;
        int status;  // 0: the exchange itself fails
        // Compared byte for byte, so the envelope must be sent as compact JSON. In the padded case
        // {"error":"x"} is 13 bytes, and 4083 spaces bring the body to the 4096 asked for.
        std::string body;
        std::string location;
    } cases[] = {
        {"envelope", {{"status", 503}, {"envelope", {{"error", "maintenance"}}}}, 503, R"({"error":"maintenance"})", ""},
        {"raw body", {{"status", 502}, {"body", "<html>bad gateway</html>"}}, 502, "<html>bad gateway</html>", ""},
        {"status only", {{"status", 401}}, 401, "", ""},
        {"padded to size", {{"status", 400}, {"envelope", {{"error", "x"}}}, {"oversize_bytes", 4096}}, 400,
         R"({"error":"x"})" + std::string(4096 - 13, ' '), ""},
        {"redirect", {{"redirect", "https://127.0.0.1:9/elsewhere"}}, 302, "", "https://127.0.0.1:9/elsewhere"},
        {"truncated", {{"truncate", true}}, 0, "", ""},
        {"dropped", {{"drop", true}}, 0, "", ""},
    };
    // Each round sets one fault and uses it up with one request, so no fault is left over for the
    // next row.
    for (const auto& c : cases) {
        Json fault = c.fault;
        fault["path"] = path;
        post(*control, "/_dev/faults", fault, 200);
        auto res = control->Post(path.c_str(), R"({"padding":"a request body the service must consume"})",
                                 "application/json");
        // A truncated or dropped answer leaves httplib without a response object, so there is no
        // status or body to compare. The following setup request on the same client must still
        // succeed.
        if (c.status == 0) {
            EXPECT_FALSE(res) << c.name;
            continue;
        }
        ASSERT_TRUE(res) << c.name << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status) << c.name;
        EXPECT_EQ(res->body, c.body) << c.name;
        // A missing header reads as an empty string, so the rows without a redirect also check
        // that no Location was sent.
        EXPECT_EQ(res->get_header_value("Location"), c.location) << c.name;
    }

    // "count" faults that many requests; a delay alone lets the service answer.
    post(*control, "/_dev/faults", {{"path", path}, {"count", 2}, {"status", 500}}, 200);
    // Faults on one path queue up in the order they were set. The four requests below thus get
    // 500, 500, then a normal answer after 300 ms, then a normal answer with no fault left.
    post(*control, "/_dev/faults", {{"path", path}, {"delay_ms", 300}}, 200);
    post(*control, path, Json::object(), 500);
    post(*control, path, Json::object(), 500);
    // Taken after the two 500 answers, so only the delayed request is measured.
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(post(*control, path, Json::object(), 200).contains("session"));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    post(*control, path, Json::object(), 200);

    Json counters = get(*control, "/_dev/counters", 200);
    // Seven table rows and the four requests after them make 11. The truncated and dropped ones
    // count too, since the service had received them.
    EXPECT_EQ(counters["requests"][path], std::size(cases) + 4);
    post(*control, "/_dev/reset", Json::object(), 200);
    // The empty object also shows that the control requests, the reset and this very read, are not
    // among the counted paths.
    EXPECT_EQ(get(*control, "/_dev/counters", 200)["requests"], Json::object());
}

TEST(DevService, CountsConcurrentConnectionsAndRecordsHeadersWithoutTokens) {
    DevService ds;
    auto control = ds.service();
    control->set_keep_alive(true);
    std::string token =
        post(*control, "/api/launcher/login", {{"email", "player@halvo.test"}, {"password", "player-password"}}, 200)
            .value("token", "");
    // Clears what the login left in the counters. The control connection stays open across the
    // reset and is still counted afterwards.
    post(*control, "/_dev/reset", Json::object(), 200);

    // Ten clients each open a keep-alive connection and hold it until the
    // counters have been read.
    constexpr int kClients = 10;
    // `connected` opens when all ten clients have made both requests; `counted` then holds them,
    // with their connections open, until the counters are read. Without the second latch an early
    // thread could close its connection before a late one opens, and the counts would vary from
    // run to run. The get helper returns on failure instead of throwing, so a failed request still
    // reaches count_down and cannot leave the test hanging.
    std::latch connected(kClients);
    std::latch counted(1);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            auto cli = ds.service();
            cli->set_keep_alive(true);
            httplib::Headers headers = {{"Authorization", "Bearer " + token}, {"User-Agent", "Halvo-Veverovo-Diro/3.10"}};
            get(*cli, "/api/launcher/me", 200, headers);
            get(*cli, "/api/launcher/me", 200, headers);
            connected.count_down();
            counted.wait();
        });
    }
    connected.wait();
    Json counters = get(*control, "/_dev/counters", 200);
    // Must come before the joins: the threads wait on this latch and would not end otherwise.
    counted.count_down();
    for (auto& t : clients) t.join();

    EXPECT_EQ(counters["requests"]["/api/launcher/me"], 2 * kClients);
    // The control client's connection is open throughout; each client
    // reused its own connection.
    EXPECT_EQ(counters["current_connections"], kClients + 1);
    // The peak and the total must both be 11, ten clients plus the control connection. If
    // keep-alive did not work and each of the 20 client requests opened a connection, the total
    // would be 21.
    EXPECT_EQ(counters["max_concurrent_connections"], kClients + 1);
    EXPECT_EQ(counters["total_connections"], kClients + 1);
    // The last request of each path is recorded; no token is ever shown.
    const Json& headers = counters["last_headers"]["/api/launcher/me"];
    EXPECT_EQ(headers["User-Agent"], "Halvo-Veverovo-Diro/3.10");
    // The recorded header keeps the token's length and the start of a hash field in place of the
    // token, so a test can still tell that one was sent.
    EXPECT_TRUE(headers["Authorization"].get<std::string>().starts_with("Bearer <redacted len=64 sha256:"));
    // Searches the whole serialized reply, so a token that shows up under any other key is found
    // as well.
    EXPECT_EQ(counters.dump().find(token), std::string::npos);
    EXPECT_EQ(get(*control, "/_dev/events", 200).dump().find(token), std::string::npos);
}

TEST(DevService, PairingCompletesThroughThePlainWebForms) {
    DevService ds;
    auto cli = ds.service();
    auto web = ds.web();
    // The device code ties the steps together: the launcher side sends it to initiate and check,
    // and the web page takes it as the parameter `c`.
    const std::string deviceCode(64, 'c');
    EXPECT_EQ(post(*cli, "/api/launcher/pair/initiate", {{"device_code", deviceCode}, {"verification_code", "ABCD-2345"}}, 200),
              Json({{"expires_in", 600}}));
    EXPECT_EQ(post(*cli, "/api/launcher/pair/check", {{"device_code", deviceCode}}, 200)["status"], "pending");

    auto page = web->Get(("/launcher/pair?c=" + deviceCode).c_str());
    ASSERT_TRUE(page);
    // The page must show the code given at initiate, which lets a person compare it with the one
    // on the launcher's side.
    EXPECT_NE(page->body.find("ABCD-2345"), std::string::npos);
    // A wrong password must not use up the pairing: the next form post approves the same device
    // code.
    auto wrong = web->Post("/launcher/pair/approve",
                           httplib::Params{{"c", deviceCode}, {"email", "player@halvo.test"}, {"password", "nope"}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    auto approved = web->Post("/launcher/pair/approve", httplib::Params{{"c", deviceCode},
                                                                        {"email", "player@halvo.test"},
                                                                        {"password", "player-password"}});
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->status, 200);

    // Polling the same endpoint that said "pending" now returns the user and a token, and the
    // token must work as a normal session on /api/launcher/me.
    Json check = post(*cli, "/api/launcher/pair/check", {{"device_code", deviceCode}}, 200);
    EXPECT_EQ(check["status"], "approved");
    EXPECT_EQ(check["user"]["email"], "player@halvo.test");
    get(*cli, "/api/launcher/me", 200, bearer(check.value("token", "")));
}

TEST(DevService, ExitsWithCodeZeroOnSigterm) {
    DevService ds;
    auto cli = ds.service();
    cli->set_keep_alive(true);
    get(*cli, "/_dev/counters", 200);  // an idle keep-alive connection must not hold up the exit
    auto started = std::chrono::steady_clock::now();
    int status = ds.stop(SIGTERM);
    // This also catches a service that does not stop in time: the -1 that stop returns then does
    // not read as a normal exit. Death by an unhandled SIGTERM fails here too, as that is a signal
    // status and not an exit code.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// ---- published releases ----

const char* const kClientVersions[] = {"1.0.0.1", "1.0.0.2", "1.0.0.3"};

// EVP_Digest sets `length` to the bytes written, 32 for SHA-256, so the result has 64 hex digits.
std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return halvo::hexEncode(std::span<const std::uint8_t>(digest, length));
}

// Verifies as the launcher does: the build's trusted public key, the tag,
// one zero byte, the payload, plain Ed25519.
bool verifiesWithBuildKey(std::string_view tag, std::string_view payload, std::string_view signature) {
    const std::string publicKey(halvo::build::trustedReleaseKeys().front().publicKey);
    // 44 base64 characters decode to 44 / 4 * 3 = 33 bytes, because EVP_DecodeBlock counts the "="
    // padding as a zero byte. A 32-byte Ed25519 key therefore reports 33, and only the first 32
    // bytes are used below.
    unsigned char raw[48];
    if (publicKey.size() != 44 || EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(publicKey.data()), 44) != 33) {
        ADD_FAILURE() << "the build has no release public key: " << publicKey;
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, 32), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The separator is added as a single char. As the string literal "\0" it would add nothing,
    // since a C string ends at its first zero byte.
    std::string message = std::string(tag) + '\0' + std::string(payload);
    // The null checks come first, so the calls after them get a valid key and context. The digest
    // argument is null because Ed25519 hashes the message itself, and it takes the message in one
    // call instead of in updates.
    return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Canonicalizing a document that is already canonical must give back the same bytes. An assertion
// that fails here leaves only this helper; the calling test goes on.
void expectCanonical(const std::string& document, const std::string& what) {
    auto canonical = halvo::canonicalJSON(document);
    ASSERT_TRUE(canonical) << what << ": " << canonical.error().message;
    EXPECT_EQ(*canonical, document) << what;
}

// The body of a GET that must answer 200.
std::string fetch(httplib::SSLClient& cli, const std::string& path) {
    // The body is returned unparsed, because signatures and hashes cover the exact bytes served.
    auto res = cli.Get(path.c_str());
    if (!res) {
        ADD_FAILURE() << path << ": " << httplib::to_string(res.error());
        return {};
    }
    EXPECT_EQ(res->status, 200) << path;
    return res->body;
}

std::string pathOf(const std::string& url, int port) {
    const std::string origin = "https://127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(url.starts_with(origin + "/")) << url;
    return url.substr(std::min(url.size(), origin.size()));
}

TEST(DevServiceReleases, PublishesEveryClientVersionSignedWithTheBuildKey) {
    DevService ds;
    auto cli = ds.service();
    cli->set_keep_alive(true);
    // The port differs from run to run, so the URLs inside the signed manifests must be made for
    // the running service.
    const std::string origin = "https://127.0.0.1:" + std::to_string(ds.servicePort);
    std::vector<std::string> jarHashes;
    for (const std::string version : kClientVersions) {
        SCOPED_TRACE(version);
        const std::string folder = "/client-releases/" + version + "/artifacts/";
        const std::string jar = fetch(*cli, folder + "Halvo.jar");
        const std::string jarSignature = fetch(*cli, folder + "Halvo.jar.ed25519");
        const std::string manifest = fetch(*cli, folder + "Halvo.jar.release.json");
        const std::string manifestSignature = fetch(*cli, folder + "Halvo.jar.release.json.ed25519");

        expectCanonical(manifest, "client manifest");
        // An Ed25519 signature is 64 raw bytes, so the file must hold it unencoded and without a
        // trailing newline.
        ASSERT_EQ(manifestSignature.size(), 64u);
        EXPECT_TRUE(verifiesWithBuildKey(halvo::build::kClientManifestTag, manifest, manifestSignature));
        const Json m = Json::parse(manifest);
        EXPECT_EQ(m["version"], version);
        EXPECT_EQ(m["key_id"], halvo::build::trustedReleaseKeys().front().keyId);
        // The id ends in the first 16 hex digits of the jar's hash, which ties it to the bytes as
        // well as to the version.
        EXPECT_EQ(m["release_id"], "halvo-client-" + version + "-" + sha256Hex(jar).substr(0, 16));
        EXPECT_EQ(m["artifact"]["url"], origin + folder + "Halvo.jar");
        EXPECT_EQ(m["artifact"]["signature_url"], origin + folder + "Halvo.jar.ed25519");
        EXPECT_EQ(m["artifact"]["size"], jar.size());
        EXPECT_EQ(m["artifact"]["sha256"], sha256Hex(jar));
        EXPECT_EQ(m["artifact"]["signature_sha256"], sha256Hex(jarSignature));
        EXPECT_EQ(m["protection"]["protected_sha256"], sha256Hex(jar));
        // The served jar is the protected one, so the raw hash must be of different bytes.
        EXPECT_NE(m["protection"]["raw_sha256"], sha256Hex(jar));
        EXPECT_TRUE(std::regex_match(m.value("source_revision", ""), std::regex("[a-f0-9]{40}")));

        // The jar's own signature covers its identity record, rebuilt here
        // from the manifest.
        const std::string identity = "{\"filename\":\"Halvo.jar\",\"product\":\"Halvo\",\"sha256\":\"" + sha256Hex(jar) +
                                     "\",\"size\":" + std::to_string(jar.size()) + ",\"source_revision\":\"" +
                                     m.value("source_revision", "") + "\",\"version\":\"" + version + "\"}\n";
        ASSERT_EQ(jarSignature.size(), 64u);
        EXPECT_TRUE(verifiesWithBuildKey(halvo::build::kArtifactTag, identity, jarSignature));
        jarHashes.push_back(sha256Hex(jar));
    }
    // adjacent_find only sees equal neighbours, so the hashes have to be sorted first for a
    // duplicate to show up.
    std::ranges::sort(jarHashes);
    EXPECT_EQ(std::ranges::adjacent_find(jarHashes), jarHashes.end()) << "every version has its own jar";

    // Covers an unknown client version, an unknown file under a version that exists, a launcher
    // version that is not published and a runtime archive for another platform.
    for (const char* missing : {"/client-releases/9.9.9.9/artifacts/Halvo.jar", "/client-releases/1.0.0.1/artifacts/x",
                                "/launcher-releases/0.01/Halvo-Veverovo-Diro.exe", "/runtimes/jre-macos-x64.zip"}) {
        auto res = cli->Get(missing);
        ASSERT_TRUE(res) << missing;
        EXPECT_EQ(res->status, 404) << missing;
    }
}

TEST(DevServiceReleases, PublishesTheLauncherBuildsOfThisTree) {
    DevService ds;
    auto cli = ds.service();
    cli->set_keep_alive(true);
    const Json releases = get(*cli, "/_dev/releases", 200);
    if (releases["launchers"].empty()) GTEST_SKIP() << "this build has no launcher executables";
    std::vector<std::string> versions;
    for (const Json& launcher : releases["launchers"]) {
        const std::string version = launcher["version"];
        SCOPED_TRACE(version);
        versions.push_back(version);
        const std::string folder = "/launcher-releases/" + version + "/";
        const std::string manifest = fetch(*cli, folder + "Halvo-Veverovo-Diro.exe.release.json");
        const std::string signature = fetch(*cli, folder + "Halvo-Veverovo-Diro.exe.release.json.ed25519");
        expectCanonical(manifest, "launcher manifest");
        EXPECT_TRUE(verifiesWithBuildKey(halvo::build::kLauncherManifestTag, manifest, signature));
        // The same manifest and signature must fail under the client tag. The tag is part of the
        // signed message, so a launcher manifest cannot pass for a client one.
        EXPECT_FALSE(verifiesWithBuildKey(halvo::build::kClientManifestTag, manifest, signature));

        // The executable is streamed from disk: the bytes served are the
        // bytes signed.
        const Json m = Json::parse(manifest);
        // Downloads from the URL in the manifest instead of a path built here, so the link itself
        // is tested along with the bytes.
        const std::string executable = fetch(*cli, pathOf(m["artifact"]["url"], ds.servicePort));
        EXPECT_EQ(pathOf(m["artifact"]["url"], ds.servicePort), folder + "Halvo-Veverovo-Diro.exe");
        EXPECT_EQ(m["version"], version);
        EXPECT_EQ(m["artifact"]["size"], executable.size());
        EXPECT_EQ(m["artifact"]["sha256"], sha256Hex(executable));
        EXPECT_EQ(m["key_id"], halvo::build::trustedReleaseKeys().front().keyId);
        // The published build trusts what this build trusts, and says so.
        Json trusted = Json::array();
        // Arrays compare element by element, so the manifest must list the keys in the same order
        // as the build does.
        for (const auto& key : halvo::build::trustedReleaseKeys())
            trusted.push_back({{"key_id", key.keyId}, {"public_key", key.publicKey}});
        EXPECT_EQ(m["trusted_keys"], trusted);
    }
    // Both versions have to be there, in this order. They are compared as text: read as a number,
    // 3.10 would be the same as 3.1.
    EXPECT_EQ(versions, (std::vector<std::string>{"3.10", "3.11"}));
}

TEST(DevServiceReleases, AnnouncementSwitchesAndResets) {
    DevService ds;
    auto cli = ds.service();
    const std::string origin = "https://127.0.0.1:" + std::to_string(ds.servicePort);
    // Read before any setting is changed; the launcher entries in it are the reference for the
    // announcement further down.
    const Json releases = get(*cli, "/_dev/releases", 200);

    // By default: the newest client, and this launcher's own version.
    Json announced = get(*cli, "/api/launcher", 200);
    const std::string newest = "/client-releases/1.0.0.3/artifacts/";
    const Json manifest = Json::parse(fetch(*cli, newest + "Halvo.jar.release.json"));
    // Compares the whole object, so a missing field and an additional one both fail.
    EXPECT_EQ(announced["client"], Json({{"version", "1.0.0.3"},
                                         {"url", manifest["artifact"]["url"]},
                                         {"sha256", manifest["artifact"]["sha256"]},
                                         {"size", manifest["artifact"]["size"]},
                                         {"manifest_url", origin + newest + "Halvo.jar.release.json"},
                                         {"manifest_signature_url", origin + newest + "Halvo.jar.release.json.ed25519"}}));
    EXPECT_EQ(announced["launcher_next"]["version"], "3.10");
    EXPECT_EQ(announced["maintenance"], false);
    EXPECT_EQ(announced["maintenance_message"], "");
    EXPECT_TRUE(announced["motd"].is_string());

    std::string upper = manifest["artifact"]["sha256"];
    // The parameter is unsigned char because toupper is undefined for negative values, which a
    // plain char can hold.
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    Json switched = post(*cli, "/_dev/launcher",
                         {{"client_version", "1.0.0.1"},
                          {"launcher_version", "3.11"},
                          {"maintenance", true},
                          {"maintenance_message", "Back at six."},
                          {"motd", "Double XP weekend"},
                          {"overrides", {{"client", {{"sha256", upper}}}}}},
                         200);
    announced = get(*cli, "/api/launcher", 200);
    // The control reply already carries the resulting announcement, which must be the same one the
    // public endpoint gives.
    EXPECT_EQ(switched["announcement"], announced);
    EXPECT_EQ(announced["client"]["version"], "1.0.0.1");
    EXPECT_EQ(announced["client"]["url"], origin + "/client-releases/1.0.0.1/artifacts/Halvo.jar");
    EXPECT_EQ(announced["client"]["sha256"], upper);  // the override wins over the published value
    EXPECT_EQ(announced["maintenance"], true);
    EXPECT_EQ(announced["maintenance_message"], "Back at six.");
    EXPECT_EQ(announced["motd"], "Double XP weekend");
    // The next launcher is announced as published (with no URL when this
    // build has no launcher executables).
    Json next{{"version", "3.11"}, {"url", ""}, {"sha256", ""}, {"size", 0}};
    // `next` starts as the answer for a build without launcher executables and is replaced only if
    // a 3.11 is listed, so the same check serves both kinds of build.
    for (const Json& launcher : releases["launchers"]) {
        if (launcher["version"] != "3.11") continue;
        next = {{"version", "3.11"}, {"url", launcher["url"]}, {"sha256", launcher["sha256"]}, {"size", launcher["size"]}};
    }
    EXPECT_EQ(announced["launcher_next"], next);

    // Settings change one at a time; "" announces no launcher build.
    announced = post(*cli, "/_dev/launcher", {{"launcher_version", ""}}, 200)["announcement"];
    EXPECT_EQ(announced["launcher_next"], Json({{"version", ""}, {"url", ""}, {"sha256", ""}, {"size", 0}}));
    // Still on from the earlier request: a setting left out of the body keeps its value.
    EXPECT_EQ(announced["maintenance"], true);
    // A value of the wrong type is refused with a message naming the setting, not converted: "yes"
    // is not taken for true. The unknown key in the next request must give 400 as well, so a
    // misspelt setting in a test does not pass unnoticed.
    EXPECT_EQ(post(*cli, "/_dev/launcher", {{"maintenance", "yes"}}, 400)["error"], "wrong type for \"maintenance\"");
    post(*cli, "/_dev/launcher", {{"client_versoin", "1.0.0.2"}}, 400);

    post(*cli, "/_dev/reset", Json::object(), 200);
    announced = get(*cli, "/api/launcher", 200);
    EXPECT_EQ(announced["client"]["version"], "1.0.0.3");
    EXPECT_EQ(announced["launcher_next"]["version"], "3.10");
    EXPECT_EQ(announced["maintenance"], false);
    // Only the one read since the reset counts, so the reset has cleared the request counters as
    // well as the announcement settings.
    EXPECT_EQ(get(*cli, "/_dev/counters", 200)["requests"]["/api/launcher"], 1);
}

TEST(DevServiceReleases, ServesTheRuntimeArchivePinnedByTheBuild) {
    DevService ds;
    auto cli = ds.service();
    cli->set_keep_alive(true);
    const std::string path = "/runtimes/jre-linux-x64.zip";
    // Hashed as it arrives: the archive is tens of MiB.
    auto download = [&] {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
        long long size = 0;
        // The receiver gets the body in pieces, so the archive is not held in memory. Returning
        // true asks for the next piece; false would cancel the transfer.
        auto res = cli->Get(path.c_str(), [&](const char* data, std::size_t length) {
            EVP_DigestUpdate(ctx.get(), data, length);
            size += static_cast<long long>(length);
            return true;
        });
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx.get(), digest, &length);
        // Status 0 stands for a transfer that did not complete. Size and hash then describe only
        // the part that arrived.
        return std::tuple(res ? res->status : 0, size, halvo::hexEncode(std::span<const std::uint8_t>(digest, length)));
    };
    auto [status, size, sha256] = download();
    EXPECT_EQ(status, 200);
    // Checked apart from the comparison, since a pinned size of 0 would also match a download that
    // brought no bytes.
    EXPECT_GT(halvo::build::kRuntimeArchiveSize, 0);
    EXPECT_EQ(size, halvo::build::kRuntimeArchiveSize);
    EXPECT_EQ(sha256, halvo::build::kRuntimeArchiveSHA256);

    // Faults apply here as on the API: a truncated transfer breaks off.
    post(*cli, "/_dev/faults", {{"path", path}, {"truncate", true}}, 200);
    // Only the status is checked: how many bytes arrive before the break does not matter.
    EXPECT_EQ(std::get<0>(download()), 0);
    // The complete and the truncated download both count as requests.
    EXPECT_EQ(get(*cli, "/_dev/counters", 200)["requests"][path], 2);

    auto apk = cli->Get("/Halvo.apk");
    ASSERT_TRUE(apk);
    EXPECT_EQ(apk->status, 200);
    EXPECT_FALSE(apk->body.empty());
}

// The large world (benchmarks only; this is the one test that starts it):
// its counts, and the parts made on demand read the same however they are
// asked for. The server log's seeded lines are made from their number: any
// window, also one across a line or across the end of the seeded lines,
// equals the same bytes read as two halves.
TEST(DevServiceLargeWorld, HoldsALiveGamesCountsAndMakesItsGeneratedPartsConsistently) {
#if defined(__SANITIZE_ADDRESS__)
    // Generating half a gigabyte of world under the address sanitizer takes
    // minutes and checks nothing the plain build does not.
    GTEST_SKIP() << "the large world is not started in sanitizer builds";
#endif
    // Allows 120000 ms, two minutes, for the first address line, because the world is built while
    // the test waits for it.
    DevService dev({"--world", "large"}, 120000);
    ASSERT_GT(dev.servicePort, 0) << "the large world did not start";
    auto cli = dev.service();
    cli->set_read_timeout(60);
    const Json world = get(*cli, "/_dev/staff/world", 200);
    const Json& counts = world["counts"];
    // A count missing from the reply reads as 0 and so fails, with its key in the message.
    for (const auto& [key, expected] : std::vector<std::pair<const char*, int>>{
             {"items", 30000}, {"locs", 30000}, {"npcs", 15000}, {"models", 60000}, {"textures", 65536},
             {"cfg_items", 30000}, {"cfg_npcs", 15000}})
        EXPECT_EQ(counts.value(key, 0), expected) << key;
    // A lower bound only, unlike the exact counts above.
    EXPECT_GT(counts.value("commits", 0), 9000);

    const std::string token =
        post(*cli, "/api/launcher/login", {{"email", "staff@halvo.test"}, {"password", "staff-password"}}, 200)
            .value("token", "");
    const auto auth = bearer(token);
    // With per=1 the reply carries at most one entry, while `total` still has to give the size of
    // the full list.
    for (const auto& [path, total] : std::vector<std::pair<const char*, int>>{
             {"/api/launcher/admin/npc-drops?per=1&type=all", 5006},
             {"/api/launcher/admin/npc-placements?per=1", 20010},
             {"/api/launcher/admin/cache/sprite-groups?per=1", 10008}})
        EXPECT_EQ(get(*cli, path, 200, auth).value("total", 0), total) << path;

    // A dense model: 20 000 triangles, the same bytes on every read.
    const Json dense = get(*cli, "/api/launcher/admin/cache/models/1500", 200, auth);
    EXPECT_EQ(dense["trailer"].value("triangleCount", 0), 20000);
    // Fetched twice because the model is made on demand: the two bodies must agree with each
    // other, and their length with the size in the model's description.
    auto first = cli->Get("/api/launcher/admin/cache/models/1500.dat", auth);
    auto again = cli->Get("/api/launcher/admin/cache/models/1500.dat", auth);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->body.size(), dense.value("size", std::size_t{0}));
    EXPECT_EQ(first->body, again->body);

    // Reads `limit` bytes of the log from byte `offset`; the reply also carries the size of the
    // whole log.
    auto window = [&](std::int64_t offset, std::int64_t limit) {
        return get(*cli, "/api/launcher/server-logs/game?offset=" + std::to_string(offset) + "&limit=" + std::to_string(limit),
                   200, auth);
    };
    const Json head = window(0, 1024);
    const std::string content = head.value("content", "");
    // The length of the first line with its newline. The seeded lines all have this width, so line
    // n starts at n * width, and the million of them end at 1000000 * width; a width of 40 would
    // put that end at byte 40000000.
    const auto width = static_cast<std::int64_t>(content.find('\n') + 1);
    const std::int64_t size = head.value("size", std::int64_t{0});
    const std::int64_t seeded = 1000000 * width;
    ASSERT_GT(size, seeded) << "a million seeded lines and the ones written since";
    for (const std::int64_t offset : {std::int64_t{0}, width - 1, 500000 * width + 7, seeded - 1024, seeded - 1,
                                      size - 2048}) {
        const std::string whole = window(offset, 2048).value("content", "");
        const std::string halves = window(offset, 1024).value("content", "") + window(offset + 1024, 1024).value("content", "");
        // Near the end a window is shorter: with 300 bytes after the seeded lines, the one at
        // seeded - 1024 has 1324. The sum uses the size read at the start, so nothing may write to
        // the log in the meantime.
        EXPECT_EQ(whole.size(), static_cast<std::size_t>(std::min<std::int64_t>(2048, size - offset))) << offset;
        EXPECT_EQ(whole, halves) << "offset " << offset;
    }
    // Starts at the last seeded line. Numbering begins at 0, so the millionth line carries tick
    // 00999999.
    const std::string boundary = window(seeded - width, 1024).value("content", "");
    EXPECT_TRUE(boundary.starts_with(content.substr(0, 4))) << "the last seeded line is dated like the first";
    EXPECT_NE(boundary.find("tick 00999999 ok"), std::string::npos) << boundary.substr(0, 200);
    // Another line beginning with "20" must follow a newline, so the lines written since the
    // seeding continue directly after the generated ones.
    EXPECT_NE(boundary.find("\n20"), std::string::npos);
}

}  // namespace
