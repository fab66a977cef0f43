// The release keys compiled into this build. They live in a source file of
// their own, generated from the build settings (HALVO_RELEASE_KEY_ID and
// HALVO_RELEASE_PUBLIC_KEY, and HALVO_RELEASE_NEXT_KEY_ID and
// HALVO_RELEASE_NEXT_PUBLIC_KEY), so that builds which differ only in the
// keys they trust share every other object and differ by one small
// archive, as builds that differ only in their version do.
//
// Thread safety: constant data; any thread.
#pragma once

#include <span>
#include <string_view>

namespace halvo::build {

struct BuiltInReleaseKey {
    std::string_view keyId;
    std::string_view publicKey;  // standard Base64 of the 32-byte Ed25519 key
};

// The current key first, then the next one when the build names one. An
// empty list (a build without a key) trusts nothing.
[[nodiscard]] std::span<const BuiltInReleaseKey> trustedReleaseKeys();

}  // namespace halvo::build
