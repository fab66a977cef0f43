// Facts about the running process.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace halvo {

// Absolute path of the running executable.
[[nodiscard]] Result<std::filesystem::path> executablePath();

}  // namespace halvo
