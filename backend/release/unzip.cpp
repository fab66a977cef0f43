// Zip extraction for the Java runtime archive.
//
// Entries are checked and planned in the archive's order first; their bytes
// are then inflated by a few worker threads at once (a runtime archive is a
// couple of large files and many small ones, and inflating is the cost), while
// the calling thread sends the reports strictly in entry order. The outcome is
// the one a plain in-order loop gives: the error is that of the first failing
// entry, and no entry after it is reported.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/posix_file.hpp"
#include "release/download.hpp"

namespace halvo {
namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0666;
constexpr std::size_t kCopyBufferSize = 1 << 20;
constexpr unsigned kMaxWorkers = 4;
// Below this much compressed data a second thread costs more than it saves.
constexpr zip_uint64_t kParallelFrom = 4 << 20;

// "Not a zip archive" → "not a zip archive"; "CRC error" stays.
std::string lowerFirst(std::string text) {
    if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// libzip's error as "zip: ..." in our lower-case style.
Error zipError(zip_error_t* error) {
    if (zip_error_code_zip(error) == ZIP_ER_CRC) return Error{"zip: checksum error"};
    return Error{"zip: " + lowerFirst(zip_error_strerror(error))};
}

struct ArchiveClose {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveClose>;

struct EntryClose {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// The archive mapped once, read by every worker through its own libzip
// handle (a zip_t is not safe to share between threads).
class MappedArchive {
public:
    static Result<std::unique_ptr<MappedArchive>> open(const fs::path& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(osError("open", path, errno));
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(osError("stat", path, err));
        }
        auto mapped = std::unique_ptr<MappedArchive>(new MappedArchive(static_cast<std::size_t>(info.st_size)));
        if (mapped->size_ > 0) {
            void* data = ::mmap(nullptr, mapped->size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (data == MAP_FAILED) {
                int err = errno;
                ::close(fd);
                return std::unexpected(osError("mmap", path, err));
            }
            mapped->data_ = data;
            ::madvise(data, mapped->size_, MADV_WILLNEED);
        }
        ::close(fd);
        return mapped;
    }
    ~MappedArchive() {
        if (data_) ::munmap(data_, size_);
    }
    MappedArchive(const MappedArchive&) = delete;
    MappedArchive& operator=(const MappedArchive&) = delete;

    // A fresh libzip handle over the mapped bytes.
    [[nodiscard]] Result<ArchiveHandle> handle() const {
        zip_error_t error;
        zip_error_init(&error);
        // libzip wants a non-null pointer even for an empty buffer.
        static const char empty = 0;
        zip_source_t* source = zip_source_buffer_create(data_ ? data_ : &empty, size_, 0, &error);
        if (!source) {
            Error e = zipError(&error);
            zip_error_fini(&error);
            return std::unexpected(e);
        }
        zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!archive) {
            Error e = zipError(&error);
            zip_source_free(source);
            zip_error_fini(&error);
            return std::unexpected(e);
        }
        zip_error_fini(&error);
        return ArchiveHandle(archive);
    }

private:
    explicit MappedArchive(std::size_t size) : size_(size) {}
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// The cleaned absolute form of a path, without a trailing separator.
std::string cleanPath(const std::string& path) {
    std::string clean = fs::path(path).lexically_normal().string();
    while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    return clean;
}

// True when `target` is `root` or lies below it (both cleaned, absolute):
// the relative path from one to the other does not climb out with "..".
bool staysInside(const std::string& root, const std::string& target) {
    if (target == root) return true;
    if (root == "/") return true;
    return target.size() > root.size() && target.starts_with(root) && target[root.size()] == '/';
}

bool isDirectoryEntry(zip_t* archive, zip_uint64_t index, std::string_view name) {
    if (name.ends_with('/')) return true;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    if (system == ZIP_OPSYS_UNIX) return ((attributes >> 16) & S_IFMT) == S_IFDIR;
    if (system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS || system == ZIP_OPSYS_MVS)
        return (attributes & 0x10) != 0;  // the MS-DOS directory attribute
    return false;
}

struct Entry {
    std::string name;    // as stored
    std::string root;    // the destination folder
    std::string target;  // where it lands, below root
    bool directory = false;
    zip_uint64_t compressedSize = 0;
};

// Refuses an entry whose way below the destination passes through a
// symbolic link that is already there (the entry's own path too when
// `includingLast`): extraction never writes where a link points. The parts
// not there yet are created by the extraction itself, never as links.
Result<void> refuseLinksOnTheWay(const Entry& entry, bool includingLast) {
    const fs::path relative = fs::path(entry.target).lexically_relative(entry.root);
    fs::path at = entry.root;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        if (!includingLast && std::next(part) == relative.end()) break;
        at /= *part;
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0) {
            if (errno == ENOENT) return {};
            return std::unexpected(osError("lstat", at, errno));
        }
        if (S_ISLNK(info.st_mode)) return fail(fmt::format("zip entry passes through a symbolic link: {}", entry.name));
    }
    return {};
}

// Writes one entry's bytes to `target`.
Result<void> extractFile(zip_t* archive, zip_uint64_t index, const Entry& entry, std::vector<char>& buffer) {
    HALVO_TRY(refuseLinksOnTheWay(entry, false));
    HALVO_TRY(makeDirectories(fs::path(entry.target).parent_path(), kFolderMode));
    std::unique_ptr<zip_file_t, EntryClose> in(zip_fopen_index(archive, index, 0));
    if (!in) return std::unexpected(zipError(zip_get_error(archive)));
    int fd = ::open(entry.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) return std::unexpected(osError("open", entry.target, errno));
    for (;;) {
        zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            Error e = zipError(zip_file_get_error(in.get()));
            ::close(fd);
            return std::unexpected(e);
        }
        if (got == 0) break;
        if (int err = writeAll(fd, buffer.data(), static_cast<std::size_t>(got)); err != 0) {
            ::close(fd);
            return std::unexpected(osError("write", entry.target, err));
        }
    }
    if (::close(fd) != 0) return std::unexpected(osError("close", entry.target, errno));
    return {};
}

Result<void> extractEntry(zip_t* archive, zip_uint64_t index, const Entry& entry, std::vector<char>& buffer) {
    if (entry.directory) {
        HALVO_TRY(refuseLinksOnTheWay(entry, true));
        return makeDirectories(entry.target, kFolderMode);
    }
    return extractFile(archive, index, entry, buffer);
}

// Entries that must keep their order among themselves: two landing on the
// same path, or one landing inside another file. A plan with such entries is
// extracted by one thread.
bool entriesInterfere(const std::vector<Entry>& entries) {
    std::set<std::string> targets;
    std::set<std::string> files;
    for (const auto& e : entries) {
        if (!targets.insert(e.target).second) return true;
        if (!e.directory) files.insert(e.target);
    }
    for (const auto& e : entries)
        for (fs::path up = fs::path(e.target).parent_path(); up.has_relative_path(); up = up.parent_path())
            if (files.contains(up.string())) return true;
    return false;
}

// The extraction of a planned list by one thread per archive handle, the
// largest entries first; the caller reports in entry order as entries finish.
// The handles are opened by the caller, so libzip's set-up (which reads the
// time zone) never runs on two threads at once.
class ParallelExtraction {
public:
    ParallelExtraction(std::vector<ArchiveHandle> handles, const std::vector<Entry>& entries)
        : handles_(std::move(handles)), entries_(entries), results_(entries.size()), finished_(entries.size(), false) {
        order_.resize(entries.size());
        for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return entries[a].compressedSize > entries[b].compressedSize;
        });
        limit_ = entries.size();
    }

    // Runs the workers; `report(i)` is called on this thread for entry i once
    // it and every entry before it succeeded. Returns the first failure in
    // entry order, if any.
    Result<void> run(const std::function<void(std::size_t)>& report) {
        std::vector<std::jthread> threads;
        for (auto& handle : handles_) threads.emplace_back([this, archive = handle.get()] { work(archive); });

        std::unique_lock lock(mu_);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            changed_.wait(lock, [&] { return finished_[i] || i >= limit_; });
            if (i >= limit_ || !results_[i]) break;
            lock.unlock();
            report(i);
            lock.lock();
        }
        lock.unlock();
        threads.clear();  // joins
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (finished_[i] && !results_[i]) return std::unexpected(results_[i].error());
        return {};
    }

private:
    void work(zip_t* archive) {
        std::vector<char> buffer(kCopyBufferSize);
        for (;;) {
            std::size_t slot = next_.fetch_add(1);
            if (slot >= order_.size()) return;
            std::size_t i = order_[slot];
            {
                std::lock_guard lock(mu_);
                if (i >= limit_) continue;  // an earlier entry failed
            }
            Result<void> result = extractEntry(archive, i, entries_[i], buffer);
            std::lock_guard lock(mu_);
            results_[i] = std::move(result);
            finished_[i] = true;
            if (!results_[i]) limit_ = std::min(limit_, i + 1);
            changed_.notify_all();
        }
    }

    std::vector<ArchiveHandle> handles_;
    const std::vector<Entry>& entries_;
    std::vector<std::size_t> order_;
    std::atomic<std::size_t> next_{0};

    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<Result<void>> results_;
    std::vector<bool> finished_;
    std::size_t limit_;  // entries at or past this index are not started
};

}  // namespace

Result<void> unzipTo(const fs::path& archivePath, const fs::path& destination, const ProgressSink& sink) {
    auto mapped = HALVO_TRY(MappedArchive::open(archivePath));
    auto archive = HALVO_TRY(mapped->handle());
    std::error_code ec;
    fs::path absolute = fs::absolute(destination, ec);
    if (ec) return fail(fmt::format("abs {}: {}", destination.string(), lowerFirst(ec.message())));
    const std::string root = cleanPath(absolute.string());

    // The plan, in archive order, up to the first entry that would escape.
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<Entry> entries;
    std::optional<Error> escape;
    zip_uint64_t compressedTotal = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t info;
        zip_stat_init(&info);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &info) != 0)
            return std::unexpected(zipError(zip_get_error(archive.get())));
        Entry entry;
        entry.name = info.name ? info.name : "";
        entry.root = root;
        entry.target = cleanPath(root + "/" + entry.name);
        if (!staysInside(root, entry.target)) {
            escape = Error{fmt::format("zip entry escapes destination: {}", entry.name)};
            break;
        }
        entry.directory = isDirectoryEntry(archive.get(), static_cast<zip_uint64_t>(i), entry.name);
        entry.compressedSize = (info.valid & ZIP_STAT_COMP_SIZE) ? info.comp_size : 0;
        compressedTotal += entry.compressedSize;
        entries.push_back(std::move(entry));
    }

    auto report = [&](std::size_t i) {
        if (entries[i].directory || !sink) return;
        const auto position = static_cast<std::int64_t>(i) + 1;
        sink("Extracting", fmt::format("{} / {} files", position, count), static_cast<int>(position * 100 / count));
    };

    unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
    if (compressedTotal < kParallelFrom || entriesInterfere(entries)) workers = 1;
    if (workers == 1) {
        std::vector<char> buffer(kCopyBufferSize);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            HALVO_TRY(extractEntry(archive.get(), i, entries[i], buffer));
            report(i);
        }
    } else {
        std::vector<ArchiveHandle> handles;
        handles.push_back(std::move(archive));
        while (handles.size() < workers) handles.push_back(HALVO_TRY(mapped->handle()));
        ParallelExtraction extraction(std::move(handles), entries);
        HALVO_TRY(extraction.run(report));
    }
    if (escape) return std::unexpected(*escape);
    return {};
}

}  // namespace halvo
