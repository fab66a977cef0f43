// Per-user protection of small secrets (the launcher token, the Spotify
// tokens): the Linux stand-in for the Windows data-protection API.
//
// A protected blob is an AES-256-GCM ciphertext in our own format:
//
//   offset 0       1 byte    format byte: 0x01 = version 1, key from the
//                            Secret Service; 0x02 = version 1, key from the
//                            per-user key file
//   offset 1       12 bytes  nonce, fresh from the secure random source
//   offset 13      n bytes   ciphertext (n = plaintext length)
//   last 16 bytes            GCM tag
//
// The AEAD key is HKDF-SHA256 over a 32-byte root key (salt = machine id,
// info = "halvo data protection v1" + the format byte). The root key lives in
// the Secret Service when a session bus is configured and answers in time,
// otherwise in a 0600 key file in "$XDG_DATA_HOME/halvo" (or
// "~/.local/share/halvo"), outside the install root so that copying the
// install folder does not copy the key. The associated data names the
// purpose of the blob, the user id and the machine id, so a blob moved to
// another user, another machine or another purpose fails to open, as does
// any changed byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/secret_bytes.hpp"

namespace halvo {

namespace fs = std::filesystem;

// Which root key sealed a blob; the blob's first byte.
enum class KeySource : std::uint8_t { SecretService = 0x01, KeyFile = 0x02 };

enum class KeyCreation { Never, IfMissing };

// Where a root key is kept. Implementations may be called from any thread,
// one call at a time per process being enough (the configuration mutex
// serialises the token saves); they keep no key in memory between calls.
class KeyProvider {
public:
    virtual ~KeyProvider() = default;

    [[nodiscard]] virtual KeySource source() const = 0;

    // The 32-byte root key. With KeyCreation::IfMissing a missing key is
    // made from the secure random source and stored first; with
    // KeyCreation::Never a missing key is a failure. Errors are the
    // provider's own texts and never contain key material.
    [[nodiscard]] virtual Result<SecretBytes> rootKey(KeyCreation creation) const = 0;
};

// The root key as a secret of the user's keyring (libsecret). Only tried
// when DBUS_SESSION_BUS_ADDRESS names a bus: a missing bus is never
// autolaunched. Every keyring call is abandoned after `timeout`, so a
// keyring that hangs or waits on an unlock prompt cannot stall the launcher.
class SecretServiceKeyProvider final : public KeyProvider {
public:
    explicit SecretServiceKeyProvider(std::chrono::milliseconds timeout = std::chrono::seconds(3));
    [[nodiscard]] KeySource source() const override { return KeySource::SecretService; }
    [[nodiscard]] Result<SecretBytes> rootKey(KeyCreation creation) const override;

private:
    std::chrono::milliseconds timeout_;
};

// The root key as 32 raw bytes in a file that only the user can read. A
// file owned by someone else, readable by group or others, not a regular
// file or not exactly 32 bytes long is refused rather than trusted.
class KeyFileProvider final : public KeyProvider {
public:
    // An empty path means defaultKeyFilePath(), looked up on every call.
    explicit KeyFileProvider(fs::path file = {});
    [[nodiscard]] KeySource source() const override { return KeySource::KeyFile; }
    [[nodiscard]] Result<SecretBytes> rootKey(KeyCreation creation) const override;

private:
    fs::path file_;
};

// "$XDG_DATA_HOME/halvo/launcher-key" when XDG_DATA_HOME is an absolute path,
// else "<home>/.local/share/halvo/launcher-key"; empty without a home folder.
[[nodiscard]] fs::path defaultKeyFilePath();

// The trimmed content of /etc/machine-id, else /var/lib/dbus/machine-id.
[[nodiscard]] Result<std::string> readMachineId();

// True when DBUS_SESSION_BUS_ADDRESS names a bus we may connect to (set,
// not empty, not an "autolaunch:" address).
[[nodiscard]] bool sessionBusConfigured();

// Who seals and opens: both values are bound into every blob.
struct ProtectionContext {
    std::uint32_t uid = 0;
    std::string machineId;
};

enum class Protection { Protect, Unprotect };

// Protects and opens blobs with the first usable provider. Immutable after
// construction and safe to share between threads.
class DataProtector {
public:
    // `providers` in order of preference for new blobs; opening a blob asks
    // the provider named by its format byte.
    DataProtector(std::vector<std::unique_ptr<KeyProvider>> providers, ProtectionContext context);

    // Protect: plaintext -> blob. Unprotect: blob -> plaintext. `purpose`
    // names what the blob holds ("launcher-authorization", ...); a blob opens
    // only under the purpose it was sealed with.
    //
    // Errors: empty input fails with "cannot protect an empty authorization"
    // (both directions); an output outside 1..16384 bytes fails with "DPAPI
    // returned an invalid authorization" (the text the token store has
    // always used for this case); a missing key, an unknown format or a blob
    // that does not authenticate fails with a text of its own.
    [[nodiscard]] Result<SecretBytes> transform(std::span<const std::uint8_t> input, Protection direction,
                                                std::string_view purpose) const;

private:
    std::vector<std::unique_ptr<KeyProvider>> providers_;
    ProtectionContext context_;
};

// The launcher's protector: the Secret Service first when a session bus is
// configured, then the default key file; the current effective user and the
// machine id read now (left empty when unreadable, which makes every
// transform fail rather than seal without the machine binding).
[[nodiscard]] std::unique_ptr<DataProtector> makeDefaultDataProtector();

}  // namespace halvo
