// `halvo:` deep links: finding one on the command line, reading its play
// token ("t", else "token") and keeping it until the page consumes it.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace halvo {

// The pending play token: one value, replaced by newer links, taken (and
// emptied) by the exchange. Safe from any thread.
class PendingPlayToken {
public:
    void set(std::string token);
    // The token, leaving none pending; empty when there was none.
    [[nodiscard]] std::string take();
    [[nodiscard]] bool pending() const;

private:
    mutable std::mutex mu_;
    std::string token_;
};

// True for text that begins with "halvo:" in any letter case.
[[nodiscard]] bool isHalvoLink(std::string_view text);

// The first argument after the program path that is a halvo link, exactly as
// given; empty when there is none.
[[nodiscard]] std::string firstHalvoArg(std::span<const std::string> args);

// Reads the play token of one deep link into `pending`, logging what it did
// (never the token itself).
void parseDeepLink(std::string_view uri, PendingPlayToken& pending);

// The command-line form: only the first halvo link is examined.
void parsePlayTokenFromArgs(std::span<const std::string> args, PendingPlayToken& pending);

}  // namespace halvo
