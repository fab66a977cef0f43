// In-memory token stores for configuration tests: they record what the
// configuration layer asked for and can be told to fail.
#pragma once

#include <optional>
#include <string>

#include "state/token_store.hpp"

namespace halvo::test {

// The fields are public so that a test can seed a token, inject an error and inspect the outcome.
// An error stays in force until the test resets it.
class FakeTokenStore final : public TokenStore {
public:
    std::optional<std::string> stored;
    int saves = 0;
    int deletes = 0;
    std::optional<std::string> saveError;
    std::optional<std::string> loadError;

    Result<void> Delete() override {
        ++deletes;
        stored.reset();
        return {};
    }
    Result<std::string> Load() override {
        if (loadError) return fail(*loadError);
        // Having no token is not an error: it loads as an empty string.
        return stored.value_or(std::string());
    }
    Result<void> Save(std::string_view token) override {
        ++saves;
        // A refused save still counts as an attempt and leaves the earlier token in place.
        if (saveError) return fail(*saveError);
        stored = std::string(token);
        return {};
    }
};

// Works like FakeTokenStore but counts only deletions; with nothing stored, loading gives default
// tokens.
class FakeSpotifyStore final : public SpotifyTokenStore {
public:
    std::optional<SpotifyTokens> stored;
    int deletes = 0;
    std::optional<std::string> saveError;

    Result<void> Delete() override {
        ++deletes;
        stored.reset();
        return {};
    }
    Result<SpotifyTokens> Load() override { return stored.value_or(SpotifyTokens{}); }
    Result<void> Save(const SpotifyTokens& tokens) override {
        if (saveError) return fail(*saveError);
        stored = tokens;
        return {};
    }
};

}  // namespace halvo::test
