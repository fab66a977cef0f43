/*
 * Runs the dev service as a child process and gives tests their hold on it. The constructor starts
 * the child and reads its two base URLs from its output; the other calls depend on those
 * addresses. JSON control calls go to the service address and page requests to the web address,
 * each over a new HTTPS client, so calls share no connection. submitForm builds on the page
 * requests to act like a browser sending a form. totpCode needs no child: it works from a secret
 * and the clock.
 */
#include "dev_service.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <regex>
#include <stdexcept>

#include <fmt/format.h>
#include <httplib.h>

#include "base/url.hpp"

// POSIX leaves this declaration to the program. The child is started with the same environment as
// the tests.
extern char** environ;

namespace halvo::test {
namespace {

struct HostPort {
    std::string host;
    int port = 0;
};

// Splits a base URL for the HTTP client. The port must be written out, because the child picks its
// own; a URL without one throws rather than falling back to a default.
HostPort hostPort(const std::string& base) {
    auto url = parseUrl(base);
    if (!url || url->port.empty()) throw std::runtime_error("bad base URL " + base);
    return {url->host, std::stoi(url->port)};
}

std::unique_ptr<httplib::SSLClient> clientFor(const std::string& base, const std::string& ca) {
    auto [host, port] = hostPort(base);
    auto cli = std::make_unique<httplib::SSLClient>(host, port);
    cli->set_ca_cert_path(ca.c_str());
    // Certificates are really checked against the given CA, so a wrong CA makes each call fail
    // instead of passing unnoticed.
    cli->enable_server_certificate_verification(true);
    cli->set_read_timeout(30, 0);
    return cli;
}

// One line from the child's standard output, waiting at most until `deadline`.
std::string readLine(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    while (true) {
        // Worked out again on each round, so the whole line has to arrive by the deadline however
        // slowly its bytes come in.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("halvo-devservice did not print its addresses");
        pollfd p{fd, POLLIN, 0};
        // A timeout and an interrupted wait both go round again, where the deadline check decides
        // whether to give up.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c = 0;
        // One byte at a time, so nothing after the newline is taken and the next call starts at
        // the next line.
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) throw std::runtime_error("halvo-devservice exited early");
        if (c == '\n') return line;
        line += c;
    }
}

std::string afterPrefix(const std::string& line, const std::string& prefix) {
    if (line.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected line: " + line);
    return line.substr(prefix.size());
}

// Reads one attribute from the text of a tag, in double or single quotes, and returns an empty
// string when it is missing. The name goes into the pattern as it is, so it must not hold regex
// characters.
std::string attribute(const std::string& tag, const std::string& name) {
    std::smatch m;
    std::regex re("\\b" + name + "\\s*=\\s*(\"([^\"]*)\"|'([^']*)')", std::regex::icase);
    if (!std::regex_search(tag, m, re)) return {};
    std::string value = m[2].matched ? m[2].str() : m[3].str();
    // The ampersand comes last: "&amp;lt;" must become the text "&lt;", and decoding it first
    // would turn that into "<".
    const std::pair<const char*, const char*> entities[] = {
        {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (std::size_t at; (at = value.find(from)) != std::string::npos;) value.replace(at, strlen(from), to);
    return value;
}

}  // namespace

std::string DevService::certDir() { return HALVO_DEVSERVICE_CERTS; }

DevService::DevService(std::vector<std::string> extraArgs, std::string controlCA) : controlCA_(std::move(controlCA)) {
    int in[2], out[2];
    // Close-on-exec keeps the original pipe ends out of the child, which gets only the copies on
    // descriptors 0 and 1. If it also held the write end of its own input, it would never see that
    // input end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);

    // Port 0 lets the system choose free ports, so test runs can go side by side; the real ones
    // are read from the output. The last flag ties the child's life to our end of its input pipe,
    // even if the tests crash.
    std::vector<std::string> args{HALVO_DEVSERVICE_BIN, "--port", "0", "--web-port", "0", "--exit-on-stdin-eof"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change until the child has been
    // started.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);

    // One limit of 15 seconds covers both lines. They must come in this order, service first, or
    // afterPrefix throws.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    serviceBase_ = afterPrefix(readLine(stdoutFd_, deadline), "service: ");
    webBase_ = afterPrefix(readLine(stdoutFd_, deadline), "web: ");
    // Keep reading whatever else it prints, so it never blocks on a full pipe.
    drain_ = std::thread([fd = stdoutFd_] {
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    });
}

// The order matters. Ending the child closes its end of the output pipe, which makes the drain
// thread's read return and lets the join finish. The output descriptor is closed only after that,
// so the thread never reads from a closed or reused number.
DevService::~DevService() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (stdinFd_ >= 0) ::close(stdinFd_);
    if (drain_.joinable()) drain_.join();
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
}

std::string DevService::webHost() const {
    auto [host, port] = hostPort(webBase_);
    return fmt::format("{}:{}", host, port);
}

// Sends one JSON request to the service. Methods other than GET and DELETE go out as POST, and a
// null body becomes "{}". Transport errors and statuses from 400 up throw, so callers see only
// good answers; an empty answer becomes null.
Json DevService::control(const std::string& method, const std::string& path, const Json& body) const {
    auto cli = clientFor(serviceBase_, controlCA_);
    auto res = method == "GET"      ? cli->Get(path)
               : method == "DELETE" ? cli->Delete(path)
                                    : cli->Post(path, body.is_null() ? "{}" : body.dump(), "application/json");
    if (!res) throw std::runtime_error(fmt::format("{} {}: {}", method, path, httplib::to_string(res.error())));
    if (res->status >= 400) throw std::runtime_error(fmt::format("{} {}: HTTP {} {}", method, path, res->status, res->body));
    return res->body.empty() ? Json(nullptr) : Json::parse(res->body);
}

int DevService::requests(const std::string& path) const {
    Json counts = counters()["requests"];
    return counts.contains(path) ? counts[path].get<int>() : 0;
}

// Keeps the order in which the service lists its events. An entry without a kind counts as having
// an empty one.
std::vector<Json> DevService::events(const std::string& kind) const {
    std::vector<Json> out;
    Json all = control("GET", "/_dev/events");
    for (const auto& e : all["events"])
        if (e.value("kind", "") == kind) out.push_back(e);
    return out;
}

std::string DevService::playToken(const std::string& email) const {
    return control("POST", "/_dev/play-token", Json{{"email", email}})["token"].get<std::string>();
}

// Returns pages of any status, unlike control, so that tests can look at error pages; only a
// failed connection throws.
DevService::Page DevService::webGet(const std::string& pathAndQuery) const {
    auto res = clientFor(webBase_, controlCA_)->Get(pathAndQuery);
    if (!res) throw std::runtime_error("GET " + pathAndQuery + ": " + httplib::to_string(res.error()));
    return {res->status, res->body};
}

DevService::Page DevService::webPost(const std::string& path, const std::map<std::string, std::string>& fields) const {
    httplib::Params params(fields.begin(), fields.end());
    auto res = clientFor(webBase_, controlCA_)->Post(path, params);
    if (!res) throw std::runtime_error("POST " + path + ": " + httplib::to_string(res.error()));
    return {res->status, res->body};
}

// Presses a button as a browser would: load the page, find the button by its id, take the form
// around it, gather the fields and post them to the form's action. The id goes into a regex as it
// is, so it must be plain text.
DevService::Page DevService::submitForm(const std::string& pageURL, const std::string& buttonId,
                                        const std::map<std::string, std::string>& fields) const {
    if (pageURL.rfind(webBase_, 0) != 0) throw std::runtime_error("not a web site page: " + pageURL);
    Page page = webGet(pageURL.substr(webBase_.size()));
    if (page.status != 200) throw std::runtime_error(fmt::format("{}: HTTP {}", pageURL, page.status));

    std::smatch button;
    if (!std::regex_search(page.body, button, std::regex("<button[^>]*\\bid=[\"']" + buttonId + "[\"'][^>]*>")))
        throw std::runtime_error("no button " + buttonId + " on " + pageURL);
    auto at = static_cast<std::size_t>(button.position(0));
    // Looks back from the button for the nearest form start and ahead for the nearest end, which
    // picks the right form on a page with several.
    std::size_t formStart = page.body.rfind("<form", at);
    std::size_t formEnd = page.body.find("</form>", at);
    if (formStart == std::string::npos || formEnd == std::string::npos)
        throw std::runtime_error("no form around " + buttonId);
    std::string form = page.body.substr(formStart, formEnd - formStart);
    // Cut at the first ">" so that only the form's own tag is searched, not the tags inside it.
    std::string action = attribute(form.substr(0, form.find('>') + 1), "action");

    std::map<std::string, std::string> values;
    static const std::regex inputTag("<input\\b[^>]*>", std::regex::icase);
    for (auto it = std::sregex_iterator(form.begin(), form.end(), inputTag); it != std::sregex_iterator(); ++it) {
        std::string tag = it->str();
        if (std::string name = attribute(tag, "name"); !name.empty()) values[name] = attribute(tag, "value");
    }
    // Later writes win: the button's own name and value replace an input of the same name, and the
    // caller's fields replace both. Hidden inputs that the caller does not mention are sent as the
    // page gave them.
    if (std::string name = attribute(button.str(), "name"); !name.empty()) values[name] = attribute(button.str(), "value");
    for (const auto& [k, v] : fields) values[k] = v;
    return webPost(action, values);
}

// Started at the first call and stopped when the process exits. All tests in the process share it,
// so what one test changes stays until it is reset.
DevService& devService() {
    static DevService service;
    return service;
}

// Computes the six digits an authenticator app would show now: decode the Base32 secret, sign the
// number of the current 30-second step with HMAC-SHA1, and cut a number out of the result.
std::string totpCode(const std::string& base32Secret) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::vector<unsigned char> key;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : base32Secret) {
        auto index = kAlphabet.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        if (index == std::string_view::npos) continue;  // padding, blanks
        // Each character adds five bits, and a byte is taken once eight are there. "MZ" gives 12
        // and 25, so the buffer is 12 * 32 + 25 = 409 with ten bits; 409 >> 2 is 102, the letter
        // "f", and two bits wait. Old high bits may fall off the top, since at most twelve low
        // ones are in use.
        buffer = (buffer << 5) | static_cast<unsigned>(index);
        bits += 5;
        if (bits >= 8) {
            key.push_back(static_cast<unsigned char>((buffer >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    std::uint64_t step = static_cast<std::uint64_t>(std::time(nullptr)) / 30;
    unsigned char counter[8];
    // Fills the counter from its last byte backwards, because the standard signs it with the
    // highest byte first.
    for (int i = 7; i >= 0; --i, step >>= 8) counter[i] = static_cast<unsigned char>(step & 0xff);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned macLength = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), counter, sizeof counter, mac, &macLength);
    // The low four bits of the last byte give an offset from 0 to 15. Four bytes from there end at
    // index 18 at most, inside the 20 bytes of a SHA-1 result.
    int offset = mac[macLength - 1] & 0x0f;
    // Masking the first byte with 0x7f drops the top bit, which leaves a 31-bit number that is the
    // same with or without a sign.
    std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) | (mac[offset + 1] << 16) |
                           (mac[offset + 2] << 8) | mac[offset + 3];
    // Leading zeros are part of the code: a remainder of 42 must be sent as "000042".
    return fmt::format("{:06}", binary % 1000000);
}

}  // namespace halvo::test
