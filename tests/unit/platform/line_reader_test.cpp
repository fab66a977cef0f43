// The bounded line reader every loopback listener reads through: what a
// line is, where the bound cuts, and that a connection's buffer starts
// small however long a line may become (a greeting costs a few KiB, not the
// megabyte a later log record may need).
#include "platform/line_reader.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace halvo {
namespace {

using namespace std::chrono_literals;

// Both ends of a stream socket; the test writes on one from a thread of
// its own (a long line does not fit the socket's buffer at once).
struct Pair {
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~Pair() {
        ::shutdown(fds[0], SHUT_RDWR);  // a sender still blocked gives up
        for (auto& t : senders) t.join();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void send(const std::string& bytes) {
        senders.emplace_back([fd = fds[1], bytes] {
            std::string_view rest = bytes;
            while (!rest.empty()) {
                ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) return;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
        });
    }
    void hangUp() {
        for (auto& t : senders) t.join();
        senders.clear();
        ::shutdown(fds[1], SHUT_WR);
    }
    int fds[2] = {-1, -1};
    std::vector<std::thread> senders;
};

// Every status the reader gave, with the line or the reason.
std::vector<std::string> readAll(LineReader& reader) {
    std::vector<std::string> out;
    for (;;) {
        std::string_view line;
        auto status = reader.next(line, std::chrono::steady_clock::now() + 2s);
        if (status != LineReader::Status::line) {
            out.push_back("<" + reader.errorText() + ">");
            return out;
        }
        out.emplace_back(line);
    }
}

TEST(LineReader, LinesEndsAndBounds) {
    struct Case {
        const char* name;
        std::string bytes;
        LineReader::LastLine last;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"lines, CR LF and an empty one", "a\r\nb\n\nc\n", LineReader::LastLine::counts, {"a", "b", "", "c", "<EOF>"}},
        {"a last line without line feed counts", "a\nrest", LineReader::LastLine::counts, {"a", "rest", "<EOF>"}},
        {"or is dropped", "a\nrest", LineReader::LastLine::dropped, {"a", "<EOF>"}},
        {"a line at the bound",
         std::string(16, 'x') + "\n",
         LineReader::LastLine::counts,
         {std::string(16, 'x'), "<EOF>"}},
        {"one past it", std::string(17, 'x') + "\n", LineReader::LastLine::counts, {"<line too long>"}},
        {"one past it, unended", std::string(40, 'x'), LineReader::LastLine::dropped, {"<line too long>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        LineReader reader(pair.fds[0], 16, c.last);
        pair.send(c.bytes);
        pair.hangUp();
        EXPECT_EQ(readAll(reader), c.expected);
    }
}

TEST(LineReader, TheBufferGrowsOnlyWithTheLineAtHand) {
    constexpr std::size_t kMegabyte = 1u << 20;
    Pair pair;
    LineReader reader(pair.fds[0], kMegabyte);
    pair.send(R"({"type":"hello","token":"t","session_uuid":"s"})"
              "\n");
    std::string_view line;
    ASSERT_EQ(reader.next(line, std::chrono::steady_clock::now() + 2s), LineReader::Status::line);
    EXPECT_LE(reader.capacity(), 4096u) << "a greeting must not cost the longest line's buffer";

    pair.send(std::string(300 * 1024, 'm') + "\n");
    ASSERT_EQ(reader.next(line, std::chrono::steady_clock::now() + 5s), LineReader::Status::line);
    EXPECT_EQ(line.size(), 300u * 1024);
    EXPECT_LE(reader.capacity(), kMegabyte + 2);

    pair.send(std::string(kMegabyte + 10, 'm') + "\n");
    EXPECT_EQ(reader.next(line, std::chrono::steady_clock::now() + 5s), LineReader::Status::tooLong);
    EXPECT_LE(reader.capacity(), kMegabyte + 2);
}

TEST(LineReader, ASilentPeerTimesOut) {
    Pair pair;
    LineReader reader(pair.fds[0], 64);
    std::string_view line;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(reader.next(line, started + 100ms), LineReader::Status::timeout);
    EXPECT_EQ(reader.errorText(), "i/o timeout");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
}

}  // namespace
}  // namespace halvo
