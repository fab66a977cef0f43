// The full cache repack: raw sprite imports (begin, batches of files,
// finish or abort), builds that move from queued through running to
// complete on successive status polls, and the verified ZIP download with
// its "X-Halvo-SHA256" header. The download streams after the world lock is
// let go, so a build of a gigabyte (made on demand from its id) costs no
// memory. /_dev/staff/repack chooses what the next build is (its size and a
// fault of its download); /_dev/staff/raw-imports tells what arrived.
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>

#include "crypto.hpp"
#include "staff_api.hpp"
#include "staff_text.hpp"

namespace halvo::devservice {

namespace {

using httplib::Request;
using httplib::Response;

// Prefix shared by the download, which goes on the plain routes, and by the other handlers, which
// go through StaffRoutes. Keeping it in one place holds the two sets of paths together.
const std::string kRepack = std::string(kAdminCache) + "/sprite-groups/repack";
// Ids come from randomHex(16). The capture group is what handlers read back as matches[1]. Because
// the pattern wants exactly 32 hex digits, DELETE on /raw can't be taken for DELETE on a build id.
const std::string kId = "([0-9a-f]{32})";

struct FaultName {
    BuildFault fault;
    const char* name;
};
// Read in both directions: the control route turns a name into a fault, and faultName turns a
// fault back into its name. A fault without a row here could not be chosen by name and would be
// reported as "none".
constexpr std::array<FaultName, 6> kFaultNames = {{{BuildFault::none, "none"},
                                                   {BuildFault::wrongHeader, "wrong-header"},
                                                   {BuildFault::oneShort, "one-short"},
                                                   {BuildFault::oneLong, "one-long"},
                                                   {BuildFault::wrongBytes, "wrong-bytes"},
                                                   {BuildFault::unverified, "unverified"}}};

const char* faultName(BuildFault fault) {
    for (const auto& f : kFaultNames)
        if (f.fault == fault) return f.name;
    return "none";
}

// Tells numeric raw files from named ones by the last part of the path. "a/4_12.png" and "5_x"
// count as numeric; "41_x" does not, because its second character is no underscore, and neither
// does "4_", which is too short. The length test comes first so that the indexing stays within the
// name.
bool isIndexedName(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    return name.size() > 2 && (name[0] == '4' || name[0] == '5') && name[1] == '_';
}

// A ZIP archive of stored entries.
class ZipWriter {
public:
    // Writes the local header, the name and the data to out_ and, in step, the matching directory
    // record to central_. Sizes and offsets are held in 32 bits and no ZIP64 records are written,
    // so an archive has to stay below 4 GiB.
    void add(const std::string& name, std::string_view data) {
        const auto crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                            static_cast<uInt>(data.size())));
        // Taken before the header is appended, since the directory must point at the start of the
        // local header and not at the data.
        const auto offset = static_cast<std::uint32_t>(out_.size());
        header(out_, 0x04034b50, name, crc, data.size(), std::nullopt);
        out_ += name;
        out_ += data;
        header(central_, 0x02014b50, name, crc, data.size(), offset);
        central_ += name;
        ++count_;
    }
    // Closes the archive by placing the central directory after the last entry and then the end
    // record. The buffer is moved out, so the writer is used up: call this once, after the last
    // add.
    std::string finish() {
        // Where the directory begins. It must be read before central_ is appended, because the end
        // record stores it for readers that start from the back of the file.
        const auto at = static_cast<std::uint32_t>(out_.size());
        out_ += central_;
        u32(out_, 0x06054b50);
        u16(out_, 0);
        u16(out_, 0);
        // The count goes in twice, as entries on this disk and as entries in total, which are
        // equal for a single-disk archive. Both fields are 16 bits wide, so the limit is 65535
        // entries.
        u16(out_, count_);
        u16(out_, count_);
        u32(out_, static_cast<std::uint32_t>(central_.size()));
        u32(out_, at);
        u16(out_, 0);
        return std::move(out_);
    }

private:
    // ZIP numbers are little-endian, low byte first: 0x1234 becomes 34 12. Writing byte by byte
    // keeps the result independent of the machine's own byte order.
    static void u16(std::string& s, unsigned v) {
        s += static_cast<char>(v & 0xff);
        s += static_cast<char>((v >> 8) & 0xff);
    }
    // The low half goes first, so the signature 0x04034b50 comes out as the bytes 50 4b 03 04.
    static void u32(std::string& s, std::uint32_t v) {
        u16(s, v & 0xffff);
        u16(s, v >> 16);
    }
    // Both record kinds share this run of fields in this fixed order. Passing an offset selects
    // the central directory record, which has one more version field in front and the comment,
    // disk, attribute and offset fields behind. The caller appends the name straight afterwards.
    static void header(std::string& s, std::uint32_t signature, const std::string& name, std::uint32_t crc,
                       std::size_t size, std::optional<std::uint32_t> offset) {
        u32(s, signature);
        if (offset) u16(s, 20);  // made by
        u16(s, 20);              // needed
        u16(s, 0);               // flags
        u16(s, 0);               // stored
        u16(s, 0);               // time
        // The date packs year minus 1980, month and day as year * 512 + month * 32 + day, so 0 *
        // 512 + 1 * 32 + 1 = 33 = 0x21. Plain zero would mean month 0 and day 0, which is no date.
        u16(s, 0x21);            // 1980-01-01
        u32(s, crc);
        // Written twice, as compressed and as uncompressed size. They are the same because the
        // entries are stored without compression.
        u32(s, static_cast<std::uint32_t>(size));
        u32(s, static_cast<std::uint32_t>(size));
        u16(s, static_cast<unsigned>(name.size()));
        u16(s, 0);  // extra
        if (offset) {
            u16(s, 0);  // comment
            u16(s, 0);  // disk
            u16(s, 0);  // internal attributes
            u32(s, 0);  // external attributes
            u32(s, *offset);
        }
    }

    // The directory is gathered beside the entries because it has to follow the last of them in
    // the finished file.
    std::string out_, central_;
    unsigned count_ = 0;
};

// The ZIP of a finished build: the groups' frames, the raw files it was
// made from, and a cache blob of a few MiB.
std::string buildZip(const SpriteWorld& w, const RepackBuild& b, const RawImport* raw) {
    ZipWriter zip;
    // raw_files stays an empty list when no raw import is given, so the key is present in both
    // cases.
    Json manifest{{"build", b.id}, {"groups", w.groups.size()}, {"raw_files", Json::array()}};
    if (raw)
        for (const auto& f : raw->files) manifest["raw_files"].push_back(f);
    zip.add("manifest.json", manifest.dump(2));
    for (const auto& [key, g] : w.groups)
        for (std::size_t i = 0; i < g.frames.size(); ++i)
            zip.add("sprites/" + key + "/" + std::to_string(i) + ".png", g.frames[i]);
    // 3 * 1048576 + 517 = 3146245 bytes. The content is derived from the build id starting at
    // position 0, so the same id gives the same blob.
    std::string blob(3 * 1024 * 1024 + 517, '\0');
    fillGeneratedBuild(b.id, 0, blob.data(), blob.size());
    zip.add("cache/main_file_cache.dat2", blob);
    return zip.finish();
}

// Hashes a generated build piece by piece, holding one chunk of 1 MiB instead of the whole
// content. The result fits what the download later sends, even though that uses another chunk
// size, because fillGeneratedBuild derives a byte from the id and its absolute position alone.
std::string generatedDigest(const std::string& id, std::int64_t size) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> chunk(1 << 20);
    for (std::int64_t at = 0; at < size;) {
        // The last piece may be shorter. A size of 2500000 is hashed as 1048576, 1048576 and
        // 402848 bytes.
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), size - at));
        fillGeneratedBuild(id, static_cast<std::uint64_t>(at), chunk.data(), n);
        EVP_DigestUpdate(ctx.get(), chunk.data(), n);
        at += static_cast<std::int64_t>(n);
    }
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : digest) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    return hex;
}

// Derives phase and progress from the status alone: queued is 0 of 3, running 1 of 3, complete 3
// of 3. A complete build carrying the "unverified" fault still reports verified as false. The file
// and group counts are zero here and are filled in by buildCounts.
Json buildJson(const RepackBuild& b) {
    Json out{{"id", b.id},
             {"status", b.status},
             {"phase", b.status == "queued" ? "waiting" : b.status == "running" ? "packing sprites" : "done"},
             {"done", b.status == "complete" ? 3 : b.status == "running" ? 1 : 0},
             {"total", 3},
             {"verified", b.status == "complete" && b.fault != BuildFault::unverified},
             {"numeric_files", 0},
             {"named_files", 0},
             {"groups", 0},
             {"bytes", b.bytes},
             {"sha256", b.sha256},
             {"error", ""}};
    return out;
}

// Returns a pointer into w.builds, or null for an unknown id. Don't hold on to it across an insert
// or erase in that list, which can move or remove the element.
RepackBuild* findBuild(SpriteWorld& w, const std::string& id) {
    for (auto& b : w.builds)
        if (b.id == id) return &b;
    return nullptr;
}

// Gives the build its content, size and digest, then marks it complete. The raw import is looked
// up at this moment, so the ZIP's manifest lists the import that was finished last when the build
// completes, not when it was requested.
void complete(SpriteWorld& w, RepackBuild& b) {
    const RawImport* raw = nullptr;
    if (w.lastFinished) raw = &w.imports.at(*w.lastFinished);
    // A generated build stores just its length and digest, as its bytes can be made again from the
    // id. The digest is worked out here, within the status poll, so that poll takes longer the
    // larger the build is.
    if (b.generatedBytes > 0) {
        b.bytes = b.generatedBytes;
        b.sha256 = generatedDigest(b.id, b.generatedBytes);
    } else {
        // Held through a shared pointer to constant data, so a download can copy the build record
        // without copying the archive, and keeps the archive alive if the build is deleted
        // meanwhile. Size and digest are read before the pointer is moved into the record.
        auto zip = std::make_shared<const std::string>(buildZip(w, b, raw));
        b.bytes = static_cast<std::int64_t>(zip->size());
        b.sha256 = sha256Hex(*zip);
        b.zip = std::move(zip);
    }
    b.status = "complete";
}

// Adds the counts to the build's JSON. They are taken from the current groups and the import
// finished last, not stored with the build, so an older build's counts follow later changes to the
// world.
Json buildCounts(const SpriteWorld& w, const RepackBuild& b) {
    Json out = buildJson(b);
    std::int64_t numeric = 0, named = 0;
    if (w.lastFinished)
        for (const auto& f : w.imports.at(*w.lastFinished).files)
            (isIndexedName(f["path"].get<std::string>()) ? numeric : named)++;
    out["numeric_files"] = numeric;
    out["named_files"] = named;
    out["groups"] = w.groups.size();
    return out;
}

Json importJson(const RawImport& i) {
    return Json{{"id", i.id}, {"state", i.state}, {"batches", i.batches}, {"files", i.files}, {"bytes", i.bytes}};
}

// Either permission is enough. The download needs this check of its own because it is not
// registered with StaffNeed::dataTools like the other repack routes.
bool mayUseDataTools(const Account& a) {
    return std::ranges::find(a.permissions, "game.cachemanager") != a.permissions.end() ||
           std::ranges::find(a.permissions, "game.devtools") != a.permissions.end();
}

// GET .../repack/ID/download, answered by hand so that its body streams.
void download(const std::shared_ptr<StaffService>& service, const Request& req, Response& res) {
    const std::string token = bearerToken(req);
    std::optional<Reply> refusal;
    // Looks up the caller while the state is held and leaves any refusal in the outer variable.
    // The returned email is what gets recorded: an account without the permission is still
    // recorded by email, a caller without a valid token as null.
    Json who = service->state.with([&](ServiceData& data) -> Json {
        LauncherToken* record = token.empty() ? nullptr : data.findToken(token);
        Account* account = record ? data.accountById(record->accountId) : nullptr;
        if (!account)
            refusal = Reply::error(401, "unauthenticated", "Your launcher authorization is no longer valid.");
        else if (!mayUseDataTools(*account))
            refusal = Reply::error(403, "This account may not use the game-data tools.");
        return account ? Json(account->email) : Json(nullptr);
    });
    // Recorded before the refusal is sent, so that refused downloads show up among the requests
    // too.
    service->requests.record(req, !token.empty(), std::move(who));
    if (refusal) return send(res, *refusal);

    // The record is copied under the lock and used after it is released. From here on, deleting
    // the build can't disturb this download.
    RepackBuild build;
    {
        std::lock_guard lock(service->mu);
        RepackBuild* found = findBuild(service->world.sprites, req.matches[1]);
        if (!found) return send(res, Reply::error(404, "Cache build not found."));
        // Size and digest are first set by complete(), so an unfinished build has nothing to send
        // yet.
        if (found->status != "complete") return send(res, Reply::error(409, "The cache build is not complete yet."));
        build = *found;
    }
    // The length announced and sent, as opposed to the build's real size. For a build of 1000
    // bytes, "one-short" gives 999 and "one-long" gives 1001, while the digest in the header
    // remains that of the 1000 bytes.
    std::int64_t length = build.bytes;
    if (build.fault == BuildFault::oneShort) --length;
    if (build.fault == BuildFault::oneLong) ++length;
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    // For "wrong-header" the value is still a well-formed digest, of unrelated text, so it passes
    // any check of its format and fails when compared with the content.
    res.set_header("X-Halvo-SHA256", build.fault == BuildFault::wrongHeader ? sha256Hex("another build") : build.sha256);
    // The library calls this provider with a growing offset until the length has been sent, which
    // happens after the handler has returned. The build and the length are therefore captured by
    // value.
    res.set_content_provider(
        static_cast<std::size_t>(length), "application/zip",
        [build, length](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            std::array<char, 256 * 1024> chunk{};
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), length - static_cast<std::int64_t>(offset)));
            for (std::size_t i = 0; i < n; ++i) chunk[i] = 0;
            // How many bytes of this chunk come from the build; the rest stays zero. With
            // "one-long" and 1000 bytes, n is 1001 and real is 1000, so the extra byte is a zero.
            // Testing the offset first keeps the unsigned subtraction from wrapping around when
            // the offset is already at the end.
            const std::size_t real = offset >= static_cast<std::size_t>(build.bytes)
                                         ? 0
                                         : std::min(n, static_cast<std::size_t>(build.bytes) - offset);
            if (build.zip)
                std::copy_n(build.zip->data() + offset, real, chunk.data());
            else
                fillGeneratedBuild(build.id, offset, chunk.data(), real);
            // "wrong-bytes": the right length and header, one byte in the
            // middle of the build changed.
            const auto middle = static_cast<std::size_t>(build.bytes / 2);
            // The position is absolute, so just the chunk that covers it is touched. For 1000000
            // bytes the middle is 500000; in the chunk starting at 262144 that is index 237856.
            // XOR with a non-zero value is sure to change the byte.
            if (build.fault == BuildFault::wrongBytes && middle >= offset && middle < offset + real)
                chunk[middle - offset] = static_cast<char>(chunk[middle - offset] ^ 0x5a);
            // The result is handed on so that a failed write, such as a client that has gone, ends
            // the transfer.
            return sink.write(chunk.data(), n);
        });
}

}  // namespace

// Makes any stretch of a build's content without producing what comes before it. The id gives a
// seed, and each block of 8 bytes is mixed from the seed and the block's number, so the same id
// and position give the same byte however the reads are cut. The digest and the download both rely
// on this.
void fillGeneratedBuild(const std::string& id, std::uint64_t offset, char* out, std::size_t size) {
    std::uint64_t seed = 1469598103934665603ull;
    // The cast keeps a character above 127 from being sign-extended on platforms where char is
    // signed, which would change the seed.
    for (char c : id) seed = (seed ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    for (std::size_t i = 0; i < size;) {
        const std::uint64_t at = offset + i;
        std::uint64_t z = seed + (at / 8) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // Starts inside a block when the offset is not a multiple of 8. Offset 13 with size 10
        // takes bytes 5 to 7 of block 1, then bytes 0 to 6 of block 2: 3 + 7 = 10. The second
        // condition stops at the end of the buffer.
        for (std::size_t b = at % 8; b < 8 && i < size; ++b, ++i) out[i] = static_cast<char>(z >> (b * 8));
    }
}

void registerStaffRepack(StaffRoutes& routes, Routes& service, std::shared_ptr<StaffService> staff) {
    service.Get(kRepack + "/" + kId + "/download",
                [staff](const Request& req, Response& res) { download(staff, req, res); });

    // Builds are listed newest first, as new ones are inserted at the front. Listing does not
    // count as a poll, so it moves no build forward. raw_import is null when no finished import is
    // in use.
    routes.get(kRepack, StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        SpriteWorld& w = c.world.sprites;
        Json jobs = Json::array();
        for (const auto& b : w.builds) jobs.push_back(buildCounts(w, b));
        Json raw = nullptr;
        if (w.lastFinished) {
            const RawImport& i = w.imports.at(*w.lastFinished);
            raw = Json{{"id", i.id}, {"files", i.files.size()}, {"bytes", i.bytes}};
        }
        return Reply::ok(Json{{"jobs", std::move(jobs)}, {"raw_import", std::move(raw)}});
    });
    // The chosen fault and size are copied into the build, so changing them later leaves this one
    // alone. They are not reset here and go on applying to further builds until the control route
    // sets them again.
    routes.post(kRepack, StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        SpriteWorld& w = c.world.sprites;
        RepackBuild b;
        b.id = randomHex(16);
        b.fault = w.nextFault;
        b.generatedBytes = w.nextGeneratedBytes;
        if (w.lastFinished) b.rawFiles = static_cast<std::int64_t>(w.imports.at(*w.lastFinished).files.size());
        w.builds.insert(w.builds.begin(), b);
        return Reply::ok(buildCounts(w, w.builds.front()));
    });
    routes.get(kRepack + "/" + kId, StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        SpriteWorld& w = c.world.sprites;
        RepackBuild* b = findBuild(w, c.req.matches[1]);
        if (!b) return Reply::error(404, "Cache build not found.");
        // Each poll moves the build one step: queued, running, complete.
        ++b->polls;
        // With a count that starts at 0, the first poll leaves the build queued, the second makes
        // it running and the third completes it. The else matters: it keeps one poll from taking
        // two steps, so a client gets to see "running".
        if (b->status == "queued" && b->polls >= 2) b->status = "running";
        else if (b->status == "running" && b->polls >= 3) complete(w, *b);
        return Reply::ok(buildCounts(w, *b));
    });
    routes.del(kRepack + "/" + kId, StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        SpriteWorld& w = c.world.sprites;
        const std::string id = c.req.matches[1];
        auto it = std::ranges::find_if(w.builds, [&](const RepackBuild& b) { return b.id == id; });
        if (it == w.builds.end()) return Reply::error(404, "Cache build not found.");
        w.builds.erase(it);
        return Reply::ok(Json{{"deleted", true}, {"id", id}});
    });

    routes.post(kRepack + "/begin-import", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        SpriteWorld& w = c.world.sprites;
        RawImport i;
        i.id = randomHex(16);
        // Imports are kept by id, so several can be open at the same time. Finishing or aborting
        // changes the state and leaves the entry in the map.
        w.imports[i.id] = i;
        return Reply::ok(Json{{"id", i.id}});
    });
    // A batch is taken whole or not at all: the files are checked and gathered in a local list
    // first, and the import is changed after the last one has passed. A refused batch can thus be
    // sent again without doubling files.
    routes.post(kRepack + "/import-files", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        SpriteWorld& w = c.world.sprites;
        auto it = w.imports.find(field(c.body, "id"));
        // Unknown, finished and aborted imports get the same answer, so no files can be added once
        // an import is closed.
        if (it == w.imports.end() || it->second.state != "open") return Reply::error(404, "No open raw import with this id.");
        const Json files = c.body.value("files", Json::array());
        if (!files.is_array() || files.empty()) return Reply::error(422, "files must be a non-empty list.");
        std::int64_t bytes = 0;
        std::vector<Json> arrived;
        for (const auto& f : files) {
            const std::string path = field(f, "path");
            auto data = base64Decode(field(f, "data"));
            // Paths have to be relative. The search for ".." looks at the whole text, so a name
            // such as "a..b.png" is refused as well.
            if (path.empty() || path.starts_with('/') || path.find("..") != std::string::npos)
                return Reply::error(422, "Invalid raw sprite path: " + path);
            if (!data) return Reply::error(422, "The data of " + path + " is not valid Base64.");
            bytes += static_cast<std::int64_t>(data->size());
            // Just the path and the decoded size are kept; the file's content is dropped after it
            // has been measured.
            arrived.push_back(Json{{"path", path}, {"bytes", data->size()}});
        }
        RawImport& i = it->second;
        i.batches.push_back(Json{{"files", arrived.size()}, {"bytes", bytes}});
        for (auto& f : arrived) i.files.push_back(std::move(f));
        i.bytes += bytes;
        return Reply::ok(Json{{"received", files.size()}});
    });
    routes.post(kRepack + "/finish-import", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        SpriteWorld& w = c.world.sprites;
        auto it = w.imports.find(field(c.body, "id"));
        if (it == w.imports.end() || it->second.state != "open") return Reply::error(404, "No open raw import with this id.");
        RawImport& i = it->second;
        const auto expected = intField(c.body, "files");
        // The client states how many files it sent, which reveals a lost or repeated batch. On a
        // mismatch the import stays open, so it can be completed or aborted. A count that is
        // missing or can't be read shows as "?" in the message.
        if (!expected || *expected != static_cast<std::int64_t>(i.files.size()))
            return Reply::error(409, "The import holds " + std::to_string(i.files.size()) + " files, not " +
                                         (expected ? std::to_string(*expected) : std::string("?")) + ".");
        // Closes the import and makes it the one that builds use. An import finished earlier stays
        // in the map but no longer feeds builds.
        i.state = "finished";
        w.lastFinished = i.id;
        return Reply::ok(Json{{"id", i.id}, {"files", i.files.size()}, {"bytes", i.bytes}, {"batches", i.batches.size()}});
    });
    // Works on open imports alone, so the import that lastFinished names can't become an aborted
    // one. The entry is kept, and the control listing can still show it.
    routes.del(kRepack + "/raw/" + kId, StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        SpriteWorld& w = c.world.sprites;
        auto it = w.imports.find(c.req.matches[1]);
        if (it == w.imports.end() || it->second.state != "open") return Reply::error(404, "No open raw import with this id.");
        it->second.state = "aborted";
        return Reply::ok(Json{{"aborted", true}});
    });
    // Forgets which import is in use without deleting it or changing its state. Builds completed
    // after this have no raw files until another import is finished.
    routes.del(kRepack + "/raw", StaffNeed::dataTools, [](StaffCall& c) -> StaffReply {
        c.world.sprites.lastFinished.reset();
        return Reply::ok(Json{{"cleared", true}});
    });
}

void registerStaffRepackControl(httplib::Server& server, std::shared_ptr<StaffService> service) {
    // {"fault": "none" | "wrong-header" | "one-short" | "one-long" | "wrong-bytes" | "unverified", "bytes": N}:
    // what the next build is; bytes > 0 makes its content on demand instead of a ZIP.
    server.Post("/_dev/staff/repack", [service](const Request& req, Response& res) {
        // An empty body counts as an empty object. Parsing is told not to throw: bad JSON gives a
        // discarded value, which is no object and so ends in the 400 below.
        Json body = Json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
        if (!body.is_object()) return send(res, Reply::error(400, "body must be a JSON object"));
        // A missing fault means none. If the key is present the value is cleared first, so a name
        // that matches no row leaves it empty and is refused.
        std::optional<BuildFault> fault = BuildFault::none;
        if (body.contains("fault")) {
            fault.reset();
            for (const auto& f : kFaultNames)
                if (body["fault"] == f.name) fault = f.fault;
        }
        if (!fault) return send(res, Reply::error(400, "unknown fault"));
        std::lock_guard lock(service->mu);
        // Both settings are written on every accepted call, so posting an empty object puts them
        // back to no fault and a real ZIP.
        service->world.sprites.nextFault = *fault;
        service->world.sprites.nextGeneratedBytes = body.value("bytes", std::int64_t{0});
        send(res, Reply::ok(Json{{"fault", faultName(*fault)}, {"bytes", service->world.sprites.nextGeneratedBytes}}));
    });
    server.Get("/_dev/staff/raw-imports", [service](const Request&, Response& res) {
        std::lock_guard lock(service->mu);
        Json out = Json::array();
        for (const auto& [id, i] : service->world.sprites.imports) out.push_back(importJson(i));
        send(res, Reply::ok(Json{{"imports", std::move(out)}}));
    });
    // {"key"}: the group's source changes, so a saved draft is in conflict.
    server.Post("/_dev/staff/sprites/touch", [service](const Request& req, Response& res) {
        Json body = Json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
        std::lock_guard lock(service->mu);
        auto& groups = service->world.sprites.groups;
        auto it = body.is_object() ? groups.find(field(body, "key")) : groups.end();
        if (it == groups.end()) return send(res, Reply::error(404, "no such group"));
        // Appending makes a revision that differs from those before it: "r7" becomes "r7+", then
        // "r7++".
        it->second.sourceRevision += "+";
        send(res, Reply::ok(Json{{"source", it->second.sourceRevision}}));
    });
}

}  // namespace halvo::devservice
