// Linux key providers for DataProtector: the Secret Service (libsecret) and
// the per-user key file, plus the machine id and the default wiring.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "base/random.hpp"
#include "base/strings.hpp"
#include "platform/posix_file.hpp"
#include "platform/secret_key.hpp"
#include "platform/user_dirs.hpp"

namespace halvo {
namespace {

// Size of the raw key. The key file holds exactly these 32 bytes, while the Secret Service holds
// them as 64 hex digits.
constexpr std::size_t kRootKeyBytes = 32;

// ---- Secret Service ------------------------------------------------------

const SecretSchema* keySchema() {
    // Static, so the pointer stays valid for the asynchronous calls that use it. The entry with a
    // null name ends the attribute list.
    static const SecretSchema schema = {
        "org.halvo.Launcher.DataProtection",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}
// Lookup and store must pass the same value. With a different one, keys already stored would no
// longer be found, and rootKey would report none or make a new one.
constexpr const char* kPurposeValue = "launcher-root-key-v1";

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Runs one asynchronous GLib operation on a private main context and waits
// for it, cancelling it once `timeout` has passed. `start` gets the
// cancellable and must arrange for `done` to become true in its callback;
// a cancelled operation still completes (with G_IO_ERROR_CANCELLED).
template <class Start>
void runWithTimeout(std::chrono::milliseconds timeout, bool& done, Start&& start) {
    // GLib delivers an asynchronous result to the context that was the thread's default when the
    // operation began. The private context is therefore pushed before start runs; otherwise the
    // callback would go to a context this loop doesn't iterate, and the wait would not end.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            // Cancelling does not end the wait by itself. The loop runs on until the operation's
            // own callback reports the cancellation and sets done.
            g_cancellable_cancel(static_cast<GCancellable*>(data));
            return G_SOURCE_REMOVE;
        },
        cancellable, nullptr);
    g_source_attach(timer, context);

    start(cancellable);
    while (!done) g_main_context_iteration(context, TRUE);

    // The timer holds the cancellable as a plain pointer without a reference, so it is destroyed
    // before the cancellable is released.
    g_source_destroy(timer);
    g_source_unref(timer);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

std::string glibMessage(const GErrorPtr& error) { return error && error->message ? error->message : "unknown error"; }

// Connects to the session bus first so a bus that goes away later does not
// end the process: GLib's shared connection exits on close by default.
Result<void> connectSessionBus(std::chrono::milliseconds timeout) {
    // Lives on this stack frame and is written by the callback. That works because runWithTimeout
    // returns only once done is set, even after a timeout; lookupKey and storeKey rely on the same
    // rule.
    struct State {
        bool done = false;
        GDBusConnection* connection = nullptr;
        GError* error = nullptr;
    } state;
    runWithTimeout(timeout, state.done, [&](GCancellable* cancellable) {
        g_bus_get(
            G_BUS_TYPE_SESSION, cancellable,
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* s = static_cast<State*>(data);
                s->connection = g_bus_get_finish(result, &s->error);
                s->done = true;
            },
            &state);
    });
    // Takes ownership of the error so that each return path frees it. A null error is fine, as
    // unique_ptr doesn't call its deleter then.
    GErrorPtr error(state.error);
    if (!state.connection) return fail("secret service unavailable: " + glibMessage(error));
    g_dbus_connection_set_exit_on_close(state.connection, FALSE);
    g_object_unref(state.connection);
    return {};
}

// Tells three outcomes apart: an error, an empty optional when no item matches, and the decoded
// key. rootKey creates a key only on the second.
Result<std::optional<SecretBytes>> lookupKey(std::chrono::milliseconds timeout) {
    struct State {
        bool done = false;
        gchar* password = nullptr;
        GError* error = nullptr;
    } state;
    runWithTimeout(timeout, state.done, [&](GCancellable* cancellable) {
        secret_password_lookup(
            keySchema(), cancellable,
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* s = static_cast<State*>(data);
                s->password = secret_password_lookup_finish(result, &s->error);
                s->done = true;
            },
            &state, "purpose", kPurposeValue, nullptr);
    });
    GErrorPtr error(state.error);
    // Checked before the null password, because a failed lookup also yields no password. Taken as
    // "no key", a timeout would lead rootKey to store a new key in place of one that exists.
    if (error) {
        if (state.password) secret_password_free(state.password);
        return fail("secret service lookup failed: " + glibMessage(error));
    }
    if (!state.password) return std::optional<SecretBytes>{};

    std::string_view hex(state.password);
    SecretBytes key;
    // Exactly 64 characters are needed, so the loop can read hex[i + 1] without passing the end.
    bool ok = hex.size() == 2 * kRootKeyBytes;
    for (std::size_t i = 0; ok && i < hex.size(); i += 2) {
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        // Two digits make one byte: "a3" gives 10 * 16 + 3 = 163. Uppercase digits count as
        // damage, so whatever is stored must be lowercase.
        int high = nibble(hex[i]), low = nibble(hex[i + 1]);
        ok = high >= 0 && low >= 0;
        if (ok) key.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    secret_password_free(state.password);  // overwrites the text before freeing it
    if (!ok) return fail("secret service holds a damaged launcher key");
    return std::optional<SecretBytes>(std::move(key));
}

// Stores the hex text under the attributes lookupKey searches for. The text stays the caller's,
// who must keep it unchanged during the call and wipe it afterwards.
Result<void> storeKey(std::chrono::milliseconds timeout, std::string& hex) {
    struct State {
        bool done = false;
        gboolean stored = FALSE;
        GError* error = nullptr;
    } state;
    runWithTimeout(timeout, state.done, [&](GCancellable* cancellable) {
        secret_password_store(
            keySchema(), SECRET_COLLECTION_DEFAULT, "Halvo launcher data protection key", hex.c_str(), cancellable,
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* s = static_cast<State*>(data);
                s->stored = secret_password_store_finish(result, &s->error);
                s->done = true;
            },
            &state, "purpose", kPurposeValue, nullptr);
    });
    GErrorPtr error(state.error);
    if (!state.stored) return fail("secret service store failed: " + glibMessage(error));
    return {};
}

// ---- key file ------------------------------------------------------------

// Reads and checks an existing key file. nullopt: there is none.
Result<std::optional<SecretBytes>> readKeyFile(const fs::path& path) {
    // O_NOFOLLOW makes open fail when the last path component is a symbolic link. Only ENOENT
    // counts as an absent file; other failures are errors, so they don't lead to a new key.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<SecretBytes>{};
        return std::unexpected(osError("open", path, errno));
    }
    // Examines the open descriptor rather than the path, so the file checked is the one read below
    // even if the name is replaced meanwhile.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved first, since close may change errno.
        int err = errno;
        ::close(fd);
        return std::unexpected(osError("stat", path, err));
    }
    // A key others can read, or one someone else planted for us, protects
    // nothing; refuse it instead of sealing tokens with it.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        ::close(fd);
        return fail("launcher key file " + path.string() + " is not private to this user");
    }
    // One byte more than a key, so that a file that is too long shows up: a 40-byte file fills all
    // 33 bytes and fails the size check, as does a 31-byte one.
    SecretBytes key(kRootKeyBytes + 1);
    std::size_t filled = 0;
    while (filled < key.size()) {
        ssize_t got = ::read(fd, key.data() + filled, key.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(osError("read", path, err));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (filled != kRootKeyBytes) return fail("launcher key file " + path.string() + " is damaged");
    key.resize(kRootKeyBytes);
    return std::optional<SecretBytes>(std::move(key));
}

// Makes a new key file without ever showing a partial one: the key is
// written to a private temporary file and linked into place, which fails
// when another process was faster (its key then wins).
Result<void> createKeyFile(const fs::path& path) {
    if (auto made = makeDirectories(path.parent_path(), 0700); !made) return made;
    auto suffix = randomHex(8);
    if (!suffix) return std::unexpected(suffix.error());
    // In the same folder as the final file, because a hard link cannot cross file systems.
    fs::path temp = path.parent_path() / (".launcher-key-" + *suffix);
    auto key = secureRandomBytes(kRootKeyBytes);
    if (!key) return std::unexpected(key.error());
    // The key moves to a SecretBytes and the plain buffer it came from is wiped at once, before
    // any step that can return early.
    SecretBytes bytes(key->begin(), key->end());
    OPENSSL_cleanse(key->data(), key->size());

    // O_EXCL refuses a name that already exists. The umask can only remove bits from 0600, so the
    // file passes the group and other check in readKeyFile.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(osError("open", temp, errno));
    int err = writeAll(fd, bytes.data(), bytes.size());
    // The data is flushed before the link gives it its final name, so a crash does not leave that
    // name on a file whose contents were never written out.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    // EEXIST leaves err at 0 and counts as success: the caller reads the file again and gets the
    // key that was there first.
    if (err == 0 && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(osError("link", path, err));
    }
    ::unlink(temp.c_str());
    if (err != 0) return std::unexpected(osError("write", temp, err));
    syncDirectory(path.parent_path());
    return {};
}

}  // namespace

SecretServiceKeyProvider::SecretServiceKeyProvider(std::chrono::milliseconds timeout) : timeout_(timeout) {}

// Returns the stored key, or makes one if creation allows it. The timeout applies to each step
// separately: a first run connects, looks up, stores and looks up again, so 2000 ms can add up to
// about 8 seconds.
Result<SecretBytes> SecretServiceKeyProvider::rootKey(KeyCreation creation) const {
    if (!sessionBusConfigured()) return fail("secret service unavailable: no session bus");
    if (auto bus = connectSessionBus(timeout_); !bus) return std::unexpected(bus.error());

    auto found = lookupKey(timeout_);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move(**found);
    if (creation == KeyCreation::Never) return fail("secret service holds no launcher key");

    auto fresh = randomHex(kRootKeyBytes);
    if (!fresh) return std::unexpected(fresh.error());
    auto stored = storeKey(timeout_, *fresh);
    // Wiped before the result is checked, so the hex text is cleared on failure too.
    cleanseString(*fresh);
    if (!stored) return std::unexpected(stored.error());
    // Read it back: what the keyring holds is what later loads will see.
    auto again = lookupKey(timeout_);
    if (!again) return std::unexpected(again.error());
    if (!*again) return fail("secret service did not keep the launcher key");
    return std::move(**again);
}

KeyFileProvider::KeyFileProvider(fs::path file) : file_(std::move(file)) {}

Result<SecretBytes> KeyFileProvider::rootKey(KeyCreation creation) const {
    // An empty file_ selects the default path, worked out on each call, so a later change of the
    // environment is seen.
    fs::path path = file_.empty() ? defaultKeyFilePath() : file_;
    if (path.empty()) return fail("launcher key file unavailable: no home folder");
    auto found = readKeyFile(path);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move(**found);
    if (creation == KeyCreation::Never) return fail("launcher key file " + path.string() + " does not exist");
    if (auto made = createKeyFile(path); !made) return std::unexpected(made.error());
    // Reads the file back instead of returning the bytes just generated, since another process may
    // have linked its key first. Both processes then end up with the same key.
    auto created = readKeyFile(path);
    if (!created) return std::unexpected(created.error());
    if (!*created) return fail("launcher key file " + path.string() + " disappeared");
    return std::move(**created);
}

fs::path defaultKeyFilePath() {
    // The XDG rules say a relative XDG_DATA_HOME is to be ignored.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return (fs::path(data) / "halvo" / "launcher-key").lexically_normal();
    fs::path home = homeDir();
    if (home.empty()) return {};
    return (home / ".local" / "share" / "halvo" / "launcher-key").lexically_normal();
}

// Tries both places in order; a file that is missing, unreadable or blank just moves on to the
// next. The text is trimmed because the file usually ends in a line break.
Result<std::string> readMachineId() {
    for (const char* candidate : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        auto bytes = readFileIfExists(candidate, 4096);
        if (!bytes || !*bytes) continue;
        std::string id(trim(std::string_view(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size())));
        if (!id.empty()) return id;
    }
    return fail("cannot read the machine id");
}

bool sessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return false;
    // GDBus tries the listed addresses in turn; any autolaunch entry could
    // start a bus of its own, which we never want.
    std::string_view rest(address);
    // Checks each entry between semicolons, so "unix:path=/run/bus;autolaunch:" is refused because
    // of its second part. For the last entry end is npos, and substr then takes the whole rest.
    while (!rest.empty()) {
        std::size_t end = rest.find(';');
        if (istartsWith(trim(rest.substr(0, end)), "autolaunch:")) return false;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return true;
}

// The Secret Service provider is added only when a bus is configured, and comes before the key
// file. A machine id that cannot be read becomes an empty string in the context instead of
// stopping the setup.
std::unique_ptr<DataProtector> makeDefaultDataProtector() {
    std::vector<std::unique_ptr<KeyProvider>> providers;
    if (sessionBusConfigured()) providers.push_back(std::make_unique<SecretServiceKeyProvider>());
    providers.push_back(std::make_unique<KeyFileProvider>());
    ProtectionContext context{static_cast<std::uint32_t>(::geteuid()), readMachineId().value_or(std::string())};
    return std::make_unique<DataProtector>(std::move(providers), std::move(context));
}

}  // namespace halvo
