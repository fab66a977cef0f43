/*
 * Keeps the bound methods by name, with a second map for those that answer in JSON text and a
 * third for raised body limits. Each text method is in both method maps, so a lookup through
 * find() covers both kinds. Registration mistakes throw std::logic_error, while lookups of unknown
 * names return null or the default limit.
 */
#include "bridge/method_table.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/json_parse.hpp"

namespace halvo {

void MethodTable::add(std::string name, BoundMethod method) {
    auto [it, inserted] = methods_.emplace(std::move(name), std::move(method));
    if (!inserted) throw std::logic_error("bound method registered twice: " + it->first);
}

void MethodTable::addText(std::string name, TextMethod method) {
    // The lambda takes its own copy of the method because the original is moved into textMethods_
    // below. A duplicate name throws here, before that map is touched.
    add(name, [method](const Json& args) -> Result<Json> {
        auto text = method(args);
        if (!text) return std::unexpected(std::move(text.error()));
        return parseBoundedJson(text->text);
    });
    textMethods_.emplace(std::move(name), std::move(method));
}

const TextMethod* MethodTable::findText(const std::string& name) const {
    auto it = textMethods_.find(name);
    return it == textMethods_.end() ? nullptr : &it->second;
}

const BoundMethod* MethodTable::find(const std::string& name) const {
    auto it = methods_.find(name);
    return it == methods_.end() ? nullptr : &it->second;
}

void MethodTable::allowBody(const std::string& name, std::size_t bytes) {
    if (!methods_.contains(name)) throw std::logic_error("body limit for a method that is not bound: " + name);
    // A later call for the same name replaces the earlier limit.
    bodyLimits_.insert_or_assign(name, bytes);
}

std::size_t MethodTable::bodyLimit(const std::string& name) const {
    auto it = bodyLimits_.find(name);
    return it == bodyLimits_.end() ? kBridgeMaxBody : it->second;
}

std::size_t MethodTable::largestBodyLimit() const {
    // Starting at the default means a method limited to 1 KiB never lowers what other methods may
    // receive.
    std::size_t largest = kBridgeMaxBody;
    for (const auto& [_, bytes] : bodyLimits_) largest = std::max(largest, bytes);
    return largest;
}

std::vector<std::string> MethodTable::names() const {
    std::vector<std::string> out;
    out.reserve(methods_.size());
    for (const auto& [name, _] : methods_) out.push_back(name);
    return out;
}

}  // namespace halvo
