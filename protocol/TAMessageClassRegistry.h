// Every message class built into the program, by class name. Each class
// registers itself from its own .cpp with TA_REGISTER_MESSAGE_CLASS, so
// adding a message is adding its files; the type maps of the application
// and the agent then find it by name. tamo_protocol is linked whole (see
// protocol/CMakeLists.txt) so no registration is dropped by the linker.
// Registration happens during static initialisation; lookups are safe from
// any thread afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/TAMessage.h"

struct TAMessageClass {
    std::string name;
    std::int16_t type = 0;                  // the type its initializer stores
    std::uint32_t maxMessageLength = 0;     // its payload limit
    std::function<std::shared_ptr<TAMessage>()> make;  // a new, empty instance
};

class TAMessageClassRegistry {
public:
    static TAMessageClassRegistry& shared();

    template <typename T>
    bool registerClass(const std::string& name) {
        const T prototype;
        return add({name, prototype.type(), prototype.maxMessageLength(), [] { return std::make_shared<T>(); }});
    }
    // False (and nothing changed) when the name is already registered.
    bool add(TAMessageClass messageClass);

    // Nothing when no class of that name is built into the program.
    const TAMessageClass* classNamed(const std::string& name) const;
    // The largest limit of the classes whose own type is `type`, else the
    // base limit: how much one incoming stream of that type may gather.
    std::uint32_t maxMessageLengthForType(std::int16_t type) const;
    std::vector<std::string> classNames() const;

private:
    TAMessageClassRegistry() = default;

    mutable std::mutex lock_;
    // Node-based, so pointers answered by classNamed stay valid.
    std::map<std::string, TAMessageClass> byName_;             // guarded by lock_
    std::map<std::int16_t, std::uint32_t> maxLengthByType_;    // guarded by lock_
};

// In the class's .cpp, at namespace scope: TA_REGISTER_MESSAGE_CLASS(G_PING_MSG);
#define TA_REGISTER_MESSAGE_CLASS(Class)            \
    [[maybe_unused]] static const bool ta_registered_##Class = \
        ::TAMessageClassRegistry::shared().registerClass<Class>(#Class)
