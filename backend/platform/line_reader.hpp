// Reads lines from a connected socket through one buffer that grows only as
// far as the line at hand needs, up to the longest line allowed. A line is
// handed out without its line feed (and without a carriage return before
// it).
//
// Owner and threads: one reader per socket, used by one thread at a time;
// the socket stays the caller's.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo {

class LineReader {
public:
    enum class Status { line, end, tooLong, timeout, error };
    // Whether the bytes after the last line feed count as a line when the
    // peer closes (a stream whose last record may lack its line feed) or
    // not (a one-line message that must be complete).
    enum class LastLine { counts, dropped };

    LineReader(int fd, std::size_t maxLine, LastLine lastLine = LastLine::counts);

    // The next line into `line`, valid until the next call. With a deadline,
    // waiting past it gives `timeout`. A line longer than the bound gives
    // `tooLong`; the peer's close before a line gives `end`.
    Status next(std::string_view& line, std::optional<std::chrono::steady_clock::time_point> deadline = {});

    // Why the last call did not give a line: "i/o timeout", "EOF", "line
    // too long" or the system's text.
    [[nodiscard]] const std::string& errorText() const { return error_; }
    // The bytes the buffer holds now (tests watch its growth).
    [[nodiscard]] std::size_t capacity() const { return buffer_.size(); }

private:
    void makeRoom();
    Status stop(Status status, std::string text);

    int fd_;
    std::size_t maxLine_;
    LastLine lastLine_;
    std::vector<char> buffer_;
    std::size_t start_ = 0;  // first byte of the unfinished line
    std::size_t scan_ = 0;   // bytes before this hold no line feed
    std::size_t end_ = 0;    // end of the received bytes
    bool eof_ = false;
    bool lastReadFilled_ = false;
    std::string error_;
};

}  // namespace halvo
