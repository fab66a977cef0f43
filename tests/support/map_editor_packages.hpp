// Building map editor packages and stand-in Java executables for tests: JAR
// files written with libzip, "lib" folders, and shell scripts that answer
// "-version" like a Java of a given version (or hang).
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_home.hpp"

namespace halvo::test {

namespace fs = std::filesystem;

// Writes a ZIP archive at `path` with the given (entry name, bytes) pairs.
inline void writeJar(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::create_directories(path.parent_path());
    int err = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!archive) throw std::runtime_error("zip_open " + path.string());
    for (const auto& [name, bytes] : entries) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add " + name);
        }
    }
    // zip_close reads the buffers now; they live until it returns.
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close " + path.string());
}

// An executable shell script at `path`.
inline void writeScript(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// A stand-in Java that answers "-version" as `versionLine` does (on standard
// error, as Java does) and runs anything else with `realJava`.
inline void writeFakeJava(const fs::path& path, const std::string& versionLine,
                          const std::string& realJava = "/usr/bin/java") {
    writeScript(path, "if [ \"$1\" = -version ]; then\n  echo '" + versionLine + "' >&2\n  exit 0\nfi\nexec " +
                          realJava + " \"$@\"\n");
}

// A stand-in Java that takes `seconds` to answer "-version".
inline void writeHangingJava(const fs::path& path, int seconds) {
    writeScript(path, "sleep " + std::to_string(seconds) + "\necho 'openjdk version \"21.0.1\" 2023-10-17' >&2\n");
}

}  // namespace halvo::test
