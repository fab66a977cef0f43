#include "bridge/method_table.hpp"

#include <stdexcept>

namespace halvo {

void MethodTable::add(std::string name, BoundMethod method) {
    auto [it, inserted] = methods_.emplace(std::move(name), std::move(method));
    if (!inserted) throw std::logic_error("bound method registered twice: " + it->first);
}

const BoundMethod* MethodTable::find(const std::string& name) const {
    auto it = methods_.find(name);
    return it == methods_.end() ? nullptr : &it->second;
}

std::vector<std::string> MethodTable::names() const {
    std::vector<std::string> out;
    out.reserve(methods_.size());
    for (const auto& [name, _] : methods_) out.push_back(name);
    return out;
}

}  // namespace halvo
