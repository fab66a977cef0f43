// Errors crossing module borders. An Error carries the exact text the user
// (or the page) sees; wrapping puts a fixed prefix and ": " before it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace halvo {

struct Error {
    std::string message;
    bool retryable = false;
    // The failure came from a file that does not exist (kept through wraps,
    // so callers can tell "nothing there" from "something wrong there").
    bool missingFile = false;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for the error side of a Result: `return fail("no context");`
[[nodiscard]] inline std::unexpected<Error> fail(std::string message, bool retryable = false) {
    return std::unexpected(Error{std::move(message), retryable});
}

// "prefix: inner text", keeping the inner error's marks.
[[nodiscard]] inline Error wrap(std::string_view prefix, const Error& inner) {
    std::string text;
    text.reserve(prefix.size() + 2 + inner.message.size());
    text.append(prefix).append(": ").append(inner.message);
    return Error{std::move(text), inner.retryable, inner.missingFile};
}

[[nodiscard]] inline std::unexpected<Error> failWrapped(std::string_view prefix, const Error& inner) {
    return std::unexpected(wrap(prefix, inner));
}

namespace detail {
template <class T>
T takeValue(std::expected<T, Error>& result) {
    return std::move(*result);
}
inline void takeValue(std::expected<void, Error>&) {}
}  // namespace detail

}  // namespace halvo

// Propagates the error of an expression returning Result<T>; yields its value.
// Usage: auto bytes = HALVO_TRY(readFile(path)); or HALVO_TRY(check()); for
// a Result<void>.
#define HALVO_TRY(expr)                                           \
    __extension__({                                               \
        auto&& halvo_try_result_ = (expr);                        \
        if (!halvo_try_result_) return std::unexpected(std::move(halvo_try_result_.error())); \
        ::halvo::detail::takeValue(halvo_try_result_);            \
    })
