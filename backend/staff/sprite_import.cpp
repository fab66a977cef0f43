/*
 * Collects the raw sprite files of a folder and uploads them to the service as Base64 inside JSON
 * batches. The first pass only records paths and adds up sizes; the second reads one file at a
 * time, checks it again and appends it to a Batch, which is sent when the next file would not fit.
 * The service's import id heads each batch, closes the import and names it for the AbortGuard,
 * which stays armed until the closing call has succeeded.
 */
#include "staff/sprite_import.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/folder_walk.hpp"
#include "platform/posix_file.hpp"
#include "staff/sprite_requests.hpp"
#include "state/config.hpp"

namespace halvo::staff {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes one to seven digits from the front of `text`.
bool takeNumber(std::string_view& text) {
    // All leading digits are counted before the limit is tested, so "12345678" is refused rather
    // than cut after seven. On failure `text` is left as it was.
    std::size_t n = 0;
    while (n < text.size() && isDigit(text[n])) ++n;
    if (n == 0 || n > 7) return false;
    text.remove_prefix(n);
    return true;
}

// "4_10_2.toml", "5_0_0.json", "5_1_3_frame12.png".
bool isIndexedGroupSource(std::string_view name) {
    if (name.size() < 2 || (name[0] != '4' && name[0] != '5') || name[1] != '_') return false;
    name.remove_prefix(2);
    if (!takeNumber(name) || !name.starts_with('_')) return false;
    name.remove_prefix(1);
    if (!takeNumber(name)) return false;
    if (name == ".json" || name == ".toml") return true;
    if (!name.starts_with("_frame")) return false;
    name.remove_prefix(6);
    std::size_t n = 0;
    while (n < name.size() && isDigit(name[n])) ++n;
    return n > 0 && name.substr(n) == ".png";
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. It must agree
// with appendBase64, since Batch sizes a file by it before encoding.
std::size_t base64Length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Standard Base64 with "=" fill, appended in place so that a file's text is
// never held twice.
void appendBase64(std::string& out, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    for (; i + 3 <= n; i += 3) {
        // Three bytes form one 24-bit number, cut into four 6-bit indexes: bytes 1, 2, 3 give 0,
        // 16, 8, 3, which is "AQID".
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    if (n - i == 1) {
        const unsigned v = p[i] << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (n - i == 2) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
}

struct Candidate {
    std::string full;
    std::string relative;
    std::string name;
};

struct WalkResult {
    std::vector<Candidate> candidates;
    std::int64_t ignored = 0;
};

Result<WalkResult> walkRawFolder(const std::string& folder) {
    WalkResult out;
    std::uint64_t total = 0;
    auto walked = walkFolderNoFollow(folder, [&](const WalkEntry& entry) -> Result<WalkStep> {
        // Tested before the name, so a link ends the import even when its name would have been
        // ignored.
        if (entry.stat.kind == EntryKind::Symlink) return fail("raw sprite folder contains a symbolic link");
        if (entry.stat.kind == EntryKind::Directory) return WalkStep::Continue;
        if (!isRawSpriteCandidate(entry.relative)) {
            ++out.ignored;
            return WalkStep::Continue;
        }
        if (entry.stat.kind != EntryKind::File || entry.stat.size > kMaxRawSpriteFile)
            return fail("raw sprite file exceeds 18 MiB: " + entry.relative);
        // Raw bytes are summed, not their longer Base64 form. The sum cannot wrap: each addend is
        // at most 18 MiB and the walk fails once the total passes 512 MiB.
        total += entry.stat.size;
        if (total > kMaxRawSpriteFolder) return fail("raw sprite folder exceeds 512 MiB");
        out.candidates.push_back({entry.full.string(), entry.relative, entry.name});
        return WalkStep::Continue;
    });
    if (!walked) return std::unexpected(walked.error());
    return out;
}

// The file's bytes, read again without following links, at most 18 MiB.
Result<std::string> readCandidate(const Candidate& file) {
    auto stat = statNoFollow(file.full);
    if (!stat || stat->kind != EntryKind::File) return fail("raw sprite changed during import: " + file.name);
    int fd = ::open(file.full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(osError("open", file.full, errno));
    std::string bytes;
    // The extra byte leaves room to see the end of an unchanged file without growing: 100 bytes go
    // into a buffer of 101, and the read after them returns 0.
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(stat->size, kMaxRawSpriteFile) + 1));
    std::size_t have = 0;
    bool failed = false;
    for (;;) {
        if (have == bytes.size()) {
            // One byte past 18 MiB is enough to know that the file is too large, so reading stops
            // there. Below that the buffer grows, for example from a full 101 to 101 * 2 + 4096 =
            // 4298 bytes.
            if (have > kMaxRawSpriteFile) break;
            bytes.resize(std::min<std::size_t>(have * 2 + 4096, kMaxRawSpriteFile + 1));
        }
        ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (got < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // Only growth past the limit or a read error fails here. A file that grew or shrank within the
    // limit is taken at its present length, which `have` holds.
    if (failed || have > kMaxRawSpriteFile) return fail("raw sprite changed size during import");
    bytes.resize(have);
    return bytes;
}

// File names may hold bytes that are not UTF-8; `replace` writes U+FFFD for them, where the
// default handler would throw.
std::string jsonString(const std::string& text) {
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One upload batch, kept as the request body text it becomes.
class Batch {
public:
    explicit Batch(const std::string& importId) : head_("{\"id\":" + jsonString(importId) + ",\"files\":[") {}

    [[nodiscard]] bool empty() const { return files_ == 0; }
    // The largest file, 18 MiB, makes exactly 24 MiB of Base64 and so fits an empty batch, as the
    // comparison is strict. Once counted_ is above zero, such a file forces a send first.
    [[nodiscard]] bool wouldOverflow(std::size_t base64Chars) const {
        return files_ >= kMaxBatchFiles || base64Chars + counted_ > kMaxBatchBytes;
    }
    void add(const std::string& relative, std::string_view bytes) {
        // An empty body_ marks the first file of a batch. The room is reserved anew each time
        // because take() gives the buffer away.
        if (body_.empty()) {
            body_.reserve(kMaxBatchBytes + 4096);
            body_ = head_;
        } else {
            body_ += ',';
        }
        body_ += "{\"path\":";
        body_ += jsonString(relative);
        body_ += ",\"data\":\"";
        appendBase64(body_, bytes);
        body_ += "\"}";
        ++files_;
        counted_ += base64Length(bytes.size()) + relative.size() + 64;
    }
    // The body to send; the batch is empty afterwards.
    [[nodiscard]] std::string take() {
        std::string body = std::move(body_);
        body += "]}";
        // A moved-from string has no promised content, and add() relies on an empty one to write
        // the head again.
        body_.clear();
        files_ = 0;
        counted_ = 0;
        return body;
    }

private:
    std::string head_;
    std::string body_;
    std::size_t files_ = 0;
    std::size_t counted_ = 0;
};

// Deletes the half-done import on the service unless disarmed.
class AbortGuard {
public:
    AbortGuard(const StaffEnv& env, std::string id) : env_(env), id_(std::move(id)) {}
    AbortGuard(const AbortGuard&) = delete;
    AbortGuard& operator=(const AbortGuard&) = delete;
    ~AbortGuard() {
        // The reply is dropped: the caller is already returning the error that matters, and a
        // destructor has no way to return another.
        if (armed_) (void)repackAction(env_, "abort-import", id_, "{}");
    }
    void disarm() { armed_ = false; }

private:
    const StaffEnv& env_;
    std::string id_;
    bool armed_ = true;
};

}  // namespace

bool isRawSpriteCandidate(std::string_view relativePath) {
    if (relativePath.ends_with(".png")) return true;
    const auto slash = relativePath.rfind('/');
    return isIndexedGroupSource(slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1));
}

Result<Json> halvoImportRawFolder(const StaffEnv& env, Host* host, const std::string& folder,
                                  const RawImportOptions& options) {
    auto chosen = statNoFollow(folder);
    if (!chosen || chosen->kind != EntryKind::Directory) return fail("choose a regular sprite directory");

    auto walk = walkRawFolder(folder);
    if (!walk) return std::unexpected(walk.error());
    const std::vector<Candidate>& candidates = walk->candidates;
    if (candidates.empty()) return fail("the folder contains no raw PNG sprites or indexed group sources");

    auto begun = repackAction(env, "begin-import", "", "{}");
    if (!begun) return std::unexpected(begun.error());
    auto id = begun->find("id");
    // The id later becomes part of the abort URL, so its form is settled before the guard is made.
    // A failure here therefore sends no abort.
    if (id == begun->end() || !id->is_string() || !isBuildId(id->get_ref<const std::string&>()))
        return fail("invalid raw import response");
    const std::string importId = id->get<std::string>();
    AbortGuard guard(env, importId);

    Batch batch(importId);
    auto send = [&]() -> Result<void> {
        if (batch.empty()) return {};
        auto sent = repackAction(env, "import-files", "", batch.take());
        if (!sent) return std::unexpected(sent.error());
        return {};
    };

    const auto total = static_cast<std::int64_t>(candidates.size());
    std::int64_t done = 0;
    for (const Candidate& file : candidates) {
        if (options.beforeRead) options.beforeRead(file.full);
        auto bytes = readCandidate(file);
        if (!bytes) return std::unexpected(bytes.error());
        if (batch.wouldOverflow(base64Length(bytes->size()))) HALVO_TRY(send());
        batch.add(file.relative, *bytes);
        ++done;
        // `done` counts files put into a batch, not files received; it reaches `total` before the
        // last send below.
        if (host) host->emit("cache-repack:import", Json{{"done", done}, {"total", total}});
    }
    HALVO_TRY(send());

    auto finished = repackAction(env, "finish-import", "", Json{{"id", importId}, {"files", total}}.dump());
    if (!finished) return std::unexpected(finished.error());
    (*finished)["ignored"] = walk->ignored;
    // Disarmed only now, so a failed "finish-import" also aborts.
    guard.disarm();
    return std::move(*finished);
}

Result<Json> importRawSpriteFolder(const StaffEnv& env, Host* host) {
    if (env.config.token().empty()) return fail("not signed in");
    if (host == nullptr) return fail("no window context");
    FolderDialogOptions options;
    options.title = "Choose raw Sprites or sprite-groups folder";
    auto folder = host->chooseFolderDialog(options);
    if (!folder) return std::unexpected(folder.error());
    if (folder->empty()) return Json(nullptr);
    return halvoImportRawFolder(env, host, *folder);
}

}  // namespace halvo::staff
