// Finding a Java runtime for the map editors: the launcher's own runtime
// first, then JAVA_HOME, then the search path; the first that says it is
// Java 17 or newer is taken.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace halvo {

// The Java executables to ask, in order: "java" beside `launcherJava` (the
// launcher's own runtime), "bin/java" under `javaHome` when that is an
// absolute path, and the first executable "java" in an absolute folder of
// `searchPath` (a PATH value; relative folders are never searched, so a
// program in the current folder is never run). Looks at the disk only for
// the search path.
[[nodiscard]] std::vector<std::filesystem::path> mapEditorJavaCandidates(const std::filesystem::path& launcherJava,
                                                                         std::string_view javaHome,
                                                                         std::string_view searchPath);

// The major version in the output of "java -version": the number after
// `java version "` or `openjdk version "`. nullopt when there is none or it
// does not fit an int.
[[nodiscard]] std::optional<int> javaMajorVersion(std::string_view versionOutput);

// Asks each absolute candidate for "-version" (at most `timeout` each, output
// and error together) and gives the first that exits normally naming major
// version 17 or newer. A candidate that cannot start, fails, hangs or is
// older is passed over. Blocks the calling thread for up to `timeout` per
// candidate. Error: "map editors require Java 17 or newer. Install Java 21
// or restart Halvo Launcher to repair its Java runtime".
[[nodiscard]] Result<std::filesystem::path> findMapEditorJava(
    const std::vector<std::filesystem::path>& candidates, std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace halvo
