// A temporary HOME for one test: the install root and the log live under it
// and everything is removed afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace halvo::test {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path root() const { return path_ / "Halvo"; }

private:
    std::filesystem::path path_;
    std::string previousHome_;
    bool hadHome_ = false;
};

// Whole file as text; empty when missing.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace halvo::test
