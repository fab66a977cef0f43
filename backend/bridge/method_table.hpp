// The bound methods the page can call, by exact name. Each subsystem adds its
// methods in one declarative table:
//
//     table.bind("SetLastTab", app, &App::SetLastTab);
//
// Arguments arrive as a JSON array and are converted to the C++ parameter
// types strictly (a number is never accepted for a string, a fraction never
// for an integer); results are converted back once, here. A method returning
// Result<T> rejects with the error's text.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/json_text.hpp"

namespace halvo {

using BoundMethod = std::function<Result<Json>(const Json& args)>;
// A method whose result is already JSON text (a large reply shaped on the
// way in): the bridge writes it into the answer without a tree.
using TextMethod = std::function<Result<JsonText>(const Json& args)>;

// The largest call body the bridge reads for a method that asks for nothing
// more: anything larger is refused before it is parsed (screenshots travel
// as base64 and fit).
inline constexpr std::size_t kBridgeMaxBody = 64u * 1024u * 1024u;
// Room in a call body beside one large argument: the method name, the other
// (short) arguments and the JSON punctuation around them.
inline constexpr std::size_t kBridgeEnvelopeRoom = 64u * 1024u;

namespace bridge_detail {

template <class T>
struct ArgConverter {
    // Records and other types with a from_json: any JSON value that converts.
    static Result<T> from(const Json& value, const std::string& where) {
        try {
            return value.get<T>();
        } catch (const std::exception&) {
            return fail(fmt::format("{} has the wrong type", where));
        }
    }
};

template <>
struct ArgConverter<std::string> {
    static Result<std::string> from(const Json& value, const std::string& where) {
        if (!value.is_string()) return fail(fmt::format("{} must be a string", where));
        return value.get<std::string>();
    }
};

template <>
struct ArgConverter<bool> {
    static Result<bool> from(const Json& value, const std::string& where) {
        if (!value.is_boolean()) return fail(fmt::format("{} must be a boolean", where));
        return value.get<bool>();
    }
};

template <>
struct ArgConverter<double> {
    static Result<double> from(const Json& value, const std::string& where) {
        if (!value.is_number()) return fail(fmt::format("{} must be a number", where));
        return value.get<double>();
    }
};

template <>
struct ArgConverter<Json> {
    static Result<Json> from(const Json& value, const std::string&) { return value; }
};

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct ArgConverter<I> {
    static Result<I> from(const Json& value, const std::string& where) {
        // Whole numbers only; 3.0 from a script counts as whole.
        if (value.is_number_integer()) {
            if (value.is_number_unsigned()) {
                auto u = value.get<std::uint64_t>();
                if (u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return static_cast<I>(u);
            } else {
                auto s = value.get<std::int64_t>();
                if (s >= static_cast<std::int64_t>(std::numeric_limits<I>::min()) &&
                    (s < 0 || static_cast<std::uint64_t>(s) <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())))
                    return static_cast<I>(s);
            }
            return fail(fmt::format("{} is out of range", where));
        }
        if (value.is_number_float()) {
            double d = value.get<double>();
            if (d == static_cast<double>(static_cast<std::int64_t>(d)) && d >= static_cast<double>(std::numeric_limits<I>::min()) &&
                d <= static_cast<double>(std::numeric_limits<I>::max()))
                return static_cast<I>(d);
        }
        return fail(fmt::format("{} must be an integer", where));
    }
};

template <class T>
struct ArgConverter<std::optional<T>> {
    static Result<std::optional<T>> from(const Json& value, const std::string& where) {
        if (value.is_null()) return std::optional<T>{};
        auto inner = ArgConverter<T>::from(value, where);
        if (!inner) return std::unexpected(inner.error());
        return std::optional<T>(std::move(*inner));
    }
};

template <class R>
struct ResultConverter {
    static Result<Json> to(R&& value) { return Json(std::forward<R>(value)); }
};

template <class T>
struct ResultConverter<Result<T>> {
    static Result<Json> to(Result<T>&& value) {
        if (!value) return std::unexpected(std::move(value.error()));
        if constexpr (std::is_void_v<T>)
            return Json(nullptr);
        else
            return Json(std::move(*value));
    }
};

template <class... A, std::size_t... I, class Call>
Result<Json> invokeWithArgs(const std::string& name, const Json& args, Call&& call, std::index_sequence<I...>) {
    constexpr std::size_t expected = sizeof...(A);
    if (args.size() != expected)
        return fail(fmt::format("{}: expected {} argument{}, got {}", name, expected, expected == 1 ? "" : "s",
                                args.size()));
    std::tuple<Result<std::decay_t<A>>...> converted{
        ArgConverter<std::decay_t<A>>::from(args[I], fmt::format("{}: argument {}", name, I + 1))...};
    std::optional<Error> firstError;
    ((firstError || std::get<I>(converted) ? void() : void(firstError = std::get<I>(converted).error())), ...);
    if (firstError) return std::unexpected(*firstError);
    using R = std::invoke_result_t<Call, A...>;
    if constexpr (std::is_void_v<R>) {
        call(std::move(*std::get<I>(converted))...);
        return Json(nullptr);
    } else {
        return ResultConverter<R>::to(call(std::move(*std::get<I>(converted))...));
    }
}

}  // namespace bridge_detail

class MethodTable {
public:
    // Adds a raw method. A name can be bound only once.
    void add(std::string name, BoundMethod method);
    // Adds a method that answers with JSON text. find() returns it too, as a
    // method whose text is parsed, for callers inside the process.
    void addText(std::string name, TextMethod method);

    // Binds a member function of `object` (which must outlive the table).
    template <class Obj, class R, class... A>
    void bind(std::string name, Obj& object, R (Obj::*fn)(A...)) {
        Obj* target = &object;
        std::string label = name;
        add(std::move(name), [target, fn, label](const Json& args) -> Result<Json> {
            return bridge_detail::invokeWithArgs<A...>(
                label, args, [target, fn](auto&&... a) -> R { return (target->*fn)(std::forward<decltype(a)>(a)...); },
                std::index_sequence_for<A...>{});
        });
    }

    // Binds any callable with a fixed signature, given as the template argument:
    //     table.bindFn<std::string(int)>("Name", [](int x) { ... });
    template <class Sig, class F>
    void bindFn(std::string name, F fn) {
        bindSig(std::move(name), std::function<Sig>(std::move(fn)));
    }

    [[nodiscard]] const BoundMethod* find(const std::string& name) const;
    // The text form of `name`, when it was added with addText.
    [[nodiscard]] const TextMethod* findText(const std::string& name) const;
    [[nodiscard]] std::vector<std::string> names() const;

    // Lets calls of the bound method `name` be up to `bytes` long instead of
    // kBridgeMaxBody, for a method whose own argument limit is larger. The
    // method checks its argument itself; this only keeps the bridge from
    // refusing first. Register before the transports start (they size their
    // reads by largestBodyLimit()).
    void allowBody(const std::string& name, std::size_t bytes);
    // The largest call body `name` accepts: kBridgeMaxBody unless allowed more.
    [[nodiscard]] std::size_t bodyLimit(const std::string& name) const;
    // The largest body any method accepts: what a transport may read.
    [[nodiscard]] std::size_t largestBodyLimit() const;

private:
    template <class R, class... A>
    void bindSig(std::string name, std::function<R(A...)> fn) {
        std::string label = name;
        add(std::move(name), [fn = std::move(fn), label](const Json& args) -> Result<Json> {
            return bridge_detail::invokeWithArgs<A...>(label, args, fn, std::index_sequence_for<A...>{});
        });
    }

    std::map<std::string, BoundMethod, std::less<>> methods_;
    std::map<std::string, TextMethod, std::less<>> textMethods_;
    std::map<std::string, std::size_t, std::less<>> bodyLimits_;
};

}  // namespace halvo
