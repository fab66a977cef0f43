#include "platform/process_info.hpp"

#include <system_error>

namespace halvo {

Result<std::filesystem::path> executablePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    return std::filesystem::absolute(path, ec).lexically_normal();
}

}  // namespace halvo
