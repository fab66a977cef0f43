// In-memory token stores for tests of code above the configuration layer.
#pragma once

#include <string>

#include "state/token_store.hpp"

namespace halvo::test {

// Keeps the launcher token in a plain string; an empty string stands for nothing saved, so Load
// succeeds even before the first Save.
class MemoryTokenStore final : public TokenStore {
public:
    Result<void> Delete() override {
        token.clear();
        ++deletes;
        return {};
    }
    Result<std::string> Load() override { return token; }
    Result<void> Save(std::string_view value) override {
        // A value that fails validation returns its error before anything changes, so the stored
        // token and the save count stay as they were.
        auto valid = validatedLauncherToken(value);
        if (!valid) return std::unexpected(valid.error());
        token = *valid;
        ++saves;
        return {};
    }
    std::string token;
    int saves = 0;
    int deletes = 0;
};

// Tokens are stored unchecked here, and Delete puts back default-constructed ones.
class MemorySpotifyStore final : public SpotifyTokenStore {
public:
    Result<void> Delete() override {
        tokens = {};
        return {};
    }
    Result<SpotifyTokens> Load() override { return tokens; }
    Result<void> Save(const SpotifyTokens& value) override {
        tokens = value;
        return {};
    }
    SpotifyTokens tokens;
};

}  // namespace halvo::test
