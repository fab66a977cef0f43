/*
 * Finds a usable Java by listing likely executables and running them in turn until one reports a
 * recent enough version. mapEditorJavaCandidates builds the list, findMapEditorJava runs each
 * entry and passes its output to javaMajorVersion. Nothing is cached, so every search starts the
 * programs again.
 */
#include "staff/java_discovery.hpp"

#include <re2/re2.h>
#include <unistd.h>

#include <string>

#include "platform/process.hpp"

namespace halvo {

namespace fs = std::filesystem;

namespace {

constexpr int kMinimumMajor = 17;
// "-version" prints three short lines; anything past this is not read.
constexpr std::size_t kVersionOutputLimit = 64 * 1024;

std::optional<fs::path> findOnSearchPath(std::string_view searchPath) {
    std::size_t start = 0;
    // With "/a:/b" the pieces start at 0 and 3; the last one moves start to 6, past the size of 5,
    // which ends the loop.
    while (start <= searchPath.size()) {
        std::size_t end = searchPath.find(':', start);
        if (end == std::string_view::npos) end = searchPath.size();
        const fs::path folder(std::string(searchPath.substr(start, end - start)));
        start = end + 1;
        if (!folder.is_absolute()) continue;
        const fs::path candidate = folder / "java";
        std::error_code ec;
        // A folder named "java" would pass the X_OK test below, since that bit means searchable on
        // folders.
        if (fs::is_directory(candidate, ec)) continue;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::vector<fs::path> mapEditorJavaCandidates(const fs::path& launcherJava, std::string_view javaHome,
                                              std::string_view searchPath) {
    std::vector<fs::path> candidates;
    candidates.push_back(launcherJava.parent_path() / "java");
    if (const fs::path home{std::string(javaHome)}; home.is_absolute()) candidates.push_back(home / "bin" / "java");
    if (auto found = findOnSearchPath(searchPath)) candidates.push_back(*found);
    return candidates;
}

std::optional<int> javaMajorVersion(std::string_view versionOutput) {
    // Only the first number counts: "17.0.9" gives 17, and the old style "1.8.0" gives 1, which is
    // below the minimum.
    static const RE2 kVersion(R"re((?:java|openjdk) version "([0-9]+))re");
    int major = 0;
    if (!RE2::PartialMatch(versionOutput, kVersion, &major)) return std::nullopt;
    return major;
}

Result<fs::path> findMapEditorJava(const std::vector<fs::path>& candidates, std::chrono::milliseconds timeout) {
    for (const fs::path& candidate : candidates) {
        if (!candidate.is_absolute()) continue;
        // No shell is involved; the candidate itself is run.
        auto run = runCollectingOutput(candidate, {"-version"}, timeout, kVersionOutputLimit);
        if (!run || run->timedOut || !run->status.success()) continue;
        if (auto major = javaMajorVersion(run->output); major && *major >= kMinimumMajor) return candidate;
    }
    return fail(
        "map editors require Java 17 or newer. Install Java 21 or restart Halvo Launcher to repair its Java runtime");
}

}  // namespace halvo
