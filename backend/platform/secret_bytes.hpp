// Buffers for secrets (tokens, keys, plaintext). Memory handed back by a
// SecretBytes is overwritten with zeros before it returns to the heap, also
// when the vector grows and moves its contents, so no copy of a secret is
// left behind in freed memory by our own buffers.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvo {

template <class T>
struct ZeroingAllocator {
    using value_type = T;

    ZeroingAllocator() noexcept = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* data, std::size_t count) noexcept {
        OPENSSL_cleanse(data, count * sizeof(T));
        std::allocator<T>().deallocate(data, count);
    }

    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept {
        return true;
    }
};

using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// Overwrites a string's characters with zeros (the string keeps its length).
inline void cleanseString(std::string& text) { OPENSSL_cleanse(text.data(), text.size()); }

}  // namespace halvo
