/*
 * Points HOME at a fresh directory for as long as a TempHome lives, then puts the old value back
 * and deletes the directory. HOME belongs to the whole process, so nested instances must end in
 * reverse order.
 */
#include "support/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/log.hpp"
#include "state/paths.hpp"

namespace halvo::test {

TempHome::TempHome() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string, which then
    // holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "halvo-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (const char* home = std::getenv("HOME")) {
        hadHome_ = true;
        previousHome_ = home;
    }
    setenv("HOME", path_.c_str(), 1);
    // The launcher log follows HOME, as it does in the launcher.
    setLogFileLocator([] { return logPath().string(); });
}

TempHome::~TempHome() {
    if (hadHome_) setenv("HOME", previousHome_.c_str(), 1);
    else unsetenv("HOME");
    // Errors are swallowed because a destructor must not throw. Owner rights come back first: a
    // test may have taken them from the directory, and remove_all could not empty it then.
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace halvo::test
