// One game client connection streaming log records, measured on the
// launcher's side.
//
//   halvo-bench-ipc bridge RECORDS [RATE]
//       IPCBridge: greeting, decoding, one page event per record, ingest
//       batches to an in-process service answering 200
//   halvo-bench-ipc anchor RECORDS [RATE]
//       a loopback reader that only splits the same bytes into lines
//
// A forked child plays the client: it connects (greets, for the bridge) and
// writes RECORDS JSON lines of some 170 bytes, as fast as the socket takes
// them or RATE records per second. The clock runs from the fork until every
// record has been handled (for the bridge: relayed to the page, and accepted
// by the ingest service or dropped at the pending bound). The parent samples
// its own resident memory every 5 ms. One line on standard output:
//   records N seconds S rate R cpu_seconds C base_rss_kib B peak_rss_kib P dropped D
// HOME should point at a scratch folder: the launcher log goes there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "service/service_client.hpp"
#include "session/ipc_bridge.hpp"
#include "state/config.hpp"
#include "support/memory_token_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;

long rssKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// A thousand distinct records of a typical size, sent over and over.
std::string recordBlock() {
    std::string block;
    for (int i = 0; i < 1000; ++i) {
        block += R"({"type":"log","level":")" + std::string(i % 3 ? "INFO" : "warn") +
                 R"(","logger":"halvo.client.render","msg":"frame )" + std::to_string(i) +
                 R"( drawn in 16.6 ms, 412 models, 73 textures resident, region 3221","ts":"2026-12-15T14:03:07.)" +
                 std::to_string(100 + i) + "Z\"}\n";
    }
    return block;
}

// `rate` records per second in blocks of a thousand; 0: as fast as the
// socket takes them.
[[noreturn]] void runClient(int port, const std::string& hello, long records, long rate) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
    auto sendAll = [fd](std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) ::_exit(2);
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    };
    if (!hello.empty()) {
        sendAll(hello);
        char c;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n') {
        }
    }
    const std::string block = recordBlock();
    const auto start = Clock::now();
    for (long sent = 0; sent < records; sent += 1000) {
        if (rate > 0) std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 1'000'000 / rate));
        sendAll(block);
    }
    ::close(fd);
    ::_exit(0);
}

// Counts what the page would receive.
class CountingShell final : public halvo::Host {
public:
    std::atomic<long> logEvents{0};
    void emit(const std::string& name, const halvo::Json&) override {
        if (name == "ipc:log") logEvents.fetch_add(1, std::memory_order_relaxed);
    }
    // Records arrive as text; the window and the browser shell write it
    // into the event without reading it, so counting is all there is here.
    void emitText(const std::string& name, const halvo::JsonText&) override {
        if (name == "ipc:log") logEvents.fetch_add(1, std::memory_order_relaxed);
    }
    void showWindow() override {}
    void hideWindow() override {}
    void restoreWindow() override {}
    void setAlwaysOnTop(bool) override {}
    void minimiseWindow() override {}
    void toggleMaximiseWindow() override {}
    void quit() override {}
    halvo::Result<std::string> saveFileDialog(const halvo::SaveDialogOptions&) override { return std::string(); }
    halvo::Result<std::string> chooseFolderDialog(const halvo::FolderDialogOptions&) override { return std::string(); }
    halvo::Result<std::string> messageDialog(const halvo::MessageDialogOptions&) override { return std::string(); }
    halvo::Result<void> openURL(const std::string&) override { return {}; }
    halvo::Result<void> setClipboardText(const std::string&) override { return {}; }
    void notify(const std::string&, const std::string&) override {}
};

// The ingest service: accepts every batch and counts its entries.
class IngestService final : public halvo::HttpTransport {
public:
    std::atomic<long> entries{0};
    halvo::Result<halvo::HttpResponse> roundTrip(const halvo::HttpRequest& request) override {
        long n = 0;
        for (std::size_t at = request.body.find("{\"level\":"); at != std::string::npos;
             at = request.body.find("{\"level\":", at + 9)) {
            ++n;
        }
        entries.fetch_add(n, std::memory_order_relaxed);
        halvo::HttpResponse response;
        response.status = 200;
        response.body = R"({"ok":true})";
        response.url = request.url;
        return response;
    }
};

struct Sampler {
    std::atomic<bool> running{true};
    std::atomic<long> peak{0};
    std::thread thread{[this] {
        while (running) {
            long now = rssKiB();
            if (now > peak) peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }};
    long stop() {
        running = false;
        thread.join();
        return std::max(peak.load(), rssKiB());
    }
};

// User + system time of this process (the launcher's side only: the client
// is a child of its own).
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void report(long records, Clock::time_point start, double cpuStart, long base, long peak, std::uint64_t dropped) {
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double cpu = cpuSeconds() - cpuStart;
    std::printf("records %ld seconds %.3f rate %.0f cpu_seconds %.3f base_rss_kib %ld peak_rss_kib %ld dropped %llu\n",
                records, seconds, static_cast<double>(records) / seconds, cpu, base, peak,
                static_cast<unsigned long long>(dropped));
}

int anchor(long records, long rate) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 1;
    }
    const long base = rssKiB();
    Sampler sampler;
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    pid_t child = ::fork();
    if (child == 0) runClient(ntohs(address.sin_port), "", records, rate);
    int fd = ::accept(listener, nullptr, nullptr);
    std::string buffer(64 * 1024, '\0');
    long lines = 0;
    for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
        for (const char* p = buffer.data(); (p = static_cast<const char*>(std::memchr(p, '\n', buffer.data() + n - p)));
             ++p) {
            ++lines;
        }
    }
    ::waitpid(child, nullptr, 0);
    report(lines, start, cpuStart, base, sampler.stop(), 0);
    return lines == records ? 0 : 1;
}

int bridge(long records, long rate) {
    halvo::test::MemoryTokenStore tokens;
    halvo::test::MemorySpotifyStore spotify;
    halvo::ConfigStore config(tokens, spotify);
    config.update([](halvo::LauncherConfig& c) { c.Token = std::string(64, 'b'); });
    IngestService ingest;
    halvo::ServiceClient client(ingest, config, nullptr);
    CountingShell shell;
    halvo::HostSlot slot;
    slot.set(&shell);
    halvo::IPCBridge bridge(client, config, slot, {"https://service.bench", "https://web.bench", "", {}},
                            [] { return std::int64_t{1001}; });
    if (auto started = bridge.start(); !started) {
        std::fprintf(stderr, "%s\n", started.error().message.c_str());
        return 1;
    }
    auto [port, token] = *bridge.endpointForLaunch();
    const std::string hello = R"({"type":"hello","token":")" + token +
                              R"(","session_uuid":"0f5b8c7e-2f4a-4d61-9c1e-7a0d3b2e9f11"})"
                              "\n";

    const long base = rssKiB();
    Sampler sampler;
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    pid_t child = ::fork();
    if (child == 0) runClient(port, hello, records, rate);
    const auto giveUp = start + std::chrono::minutes(5);
    while ((shell.logEvents < records || ingest.entries + static_cast<long>(bridge.droppedCount()) < records) &&
           Clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const long peak = sampler.stop();
    report(shell.logEvents, start, cpuStart, base, peak, bridge.droppedCount());
    ::waitpid(child, nullptr, 0);
    return shell.logEvents == records && ingest.entries + static_cast<long>(bridge.droppedCount()) == records ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc != 3 && argc != 4) || (std::strcmp(argv[1], "bridge") != 0 && std::strcmp(argv[1], "anchor") != 0)) {
        std::fprintf(stderr, "usage: %s bridge|anchor RECORDS [RATE]\n", argv[0]);
        return 2;
    }
    const long records = std::strtol(argv[2], nullptr, 10) / 1000 * 1000;
    const long rate = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
    return std::strcmp(argv[1], "bridge") == 0 ? bridge(records, rate) : anchor(records, rate);
}
