/*
 * Keeps message classes in a map by name and, beside it, the largest payload limit seen for each
 * non-zero type. add() fills both under one lock, so the two lookups read them in step.
 */
#include "protocol/TAMessageClassRegistry.h"

TAMessageClassRegistry& TAMessageClassRegistry::shared() {
    // Built on the first call, so registrations from other files' static initialisers find it
    // ready whatever their order.
    static TAMessageClassRegistry* registry = new TAMessageClassRegistry;  // never released
    return *registry;
}

bool TAMessageClassRegistry::add(TAMessageClass messageClass) {
    std::lock_guard<std::mutex> guard(lock_);
    if (byName_.count(messageClass.name)) return false;
    if (messageClass.type != 0) {
        // A new entry starts at 0, so limits of 100 and then 50 for one type leave 100.
        auto& limit = maxLengthByType_[messageClass.type];
        limit = std::max(limit, messageClass.maxMessageLength);
    }
    std::string name = messageClass.name;
    byName_.emplace(std::move(name), std::move(messageClass));
    return true;
}

const TAMessageClass* TAMessageClassRegistry::classNamed(const std::string& name) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &it->second;
}

std::uint32_t TAMessageClassRegistry::maxMessageLengthForType(std::int16_t type) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = maxLengthByType_.find(type);
    return it == maxLengthByType_.end() ? TAMessage::kMaxMessageLength : it->second;
}

std::vector<std::string> TAMessageClassRegistry::classNames() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> names;
    for (const auto& [name, cls] : byName_) names.push_back(name);
    return names;
}
