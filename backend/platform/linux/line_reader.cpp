#include "platform/line_reader.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace halvo {
namespace {

// A greeting or a request line fits the first allocation; only a longer
// line makes the buffer grow, doubling, up to what the bound needs.
constexpr std::size_t kFirstBuffer = 4096;
constexpr std::size_t kLargestRead = 64 * 1024;

}  // namespace

LineReader::LineReader(int fd, std::size_t maxLine, LastLine lastLine)
    : fd_(fd), maxLine_(maxLine), lastLine_(lastLine), buffer_(std::min(kFirstBuffer, maxLine + 2)) {}

LineReader::Status LineReader::next(std::string_view& line,
                                    std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        if (auto* nl = static_cast<char*>(std::memchr(buffer_.data() + scan_, '\n', end_ - scan_))) {
            const std::size_t at = static_cast<std::size_t>(nl - buffer_.data());
            std::size_t length = at - start_;
            if (length > 0 && buffer_[at - 1] == '\r') --length;
            if (length > maxLine_) return stop(Status::tooLong, "line too long");
            line = std::string_view(buffer_.data() + start_, length);
            start_ = scan_ = at + 1;
            return Status::line;
        }
        scan_ = end_;
        if (end_ - start_ > maxLine_ + 1) return stop(Status::tooLong, "line too long");
        if (eof_) {
            if (end_ == start_ || lastLine_ == LastLine::dropped) return stop(Status::end, "EOF");
            line = std::string_view(buffer_.data() + start_, end_ - start_);
            start_ = scan_ = end_;
            return Status::line;
        }
        makeRoom();
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return stop(Status::timeout, "i/o timeout");
            pollfd p{fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready == 0) return stop(Status::timeout, "i/o timeout");
            if (ready < 0 && errno != EINTR) return stop(Status::error, std::system_category().message(errno));
            if (ready < 0) continue;
        }
        ssize_t got = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return stop(Status::error, std::system_category().message(errno));
        }
        if (got == 0) eof_ = true;
        lastReadFilled_ = static_cast<std::size_t>(got) == buffer_.size() - end_;
        end_ += static_cast<std::size_t>(got);
    }
}

// Moves the unfinished line to the front and grows the buffer when it is
// full, up to what the longest allowed line needs.
void LineReader::makeRoom() {
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        scan_ -= start_;
        start_ = 0;
    }
    // A full buffer needs more room for the line at hand; a read that
    // filled what was free means a fast stream, which fewer, larger reads
    // serve better (up to one large read's worth).
    const std::size_t most = maxLine_ + 2;
    const bool full = end_ == buffer_.size();
    const bool streaming = lastReadFilled_ && buffer_.size() < kLargestRead;
    if ((full || streaming) && buffer_.size() < most) {
        buffer_.resize(std::min({buffer_.size() * 2, buffer_.size() + kLargestRead, most}));
    }
}

LineReader::Status LineReader::stop(Status status, std::string text) {
    error_ = std::move(text);
    return status;
}

}  // namespace halvo
