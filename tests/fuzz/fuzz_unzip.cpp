// Zip extraction and the jar manifest reader on arbitrary archives: nothing
// may ever be written outside the destination folder, whatever the entry
// names, and nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.hpp"
#include "release/client_install.hpp"
#include "release/download.hpp"

namespace fs = std::filesystem;

namespace {

// One private folder per process: the archive and the destination inside it.
// Never destroyed: the exit handler still needs it.
const fs::path& sandbox() {
    static const fs::path* path = [] {
        halvo::fuzz::silenceLauncherLog();
        std::string pattern = (fs::temp_directory_path() / "halvo-fuzz-unzip-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(sandbox(), ec);
        });
        return new fs::path(pattern);
    }();
    return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path archive = sandbox() / "in.zip";
    const fs::path destination = sandbox() / "out";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    (void)halvo::unzipTo(archive, destination, {});
    (void)halvo::readJarImplementationVersion(archive);

    // Only the archive and the destination may exist in the sandbox.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sandbox(), ec)) {
        const fs::path name = entry.path().filename();
        if (name != "in.zip" && name != "out") __builtin_trap();
    }
    fs::remove_all(destination, ec);
    return 0;
}
