// Small helpers shared by the protocol tests: hex byte literals, patterned
// payloads, a task list that records what multiplexers ask of it and the
// check of a type map's rows.
#pragma once

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/QSBytes.h"
#include "protocol/TAMessageFactory.h"
#include "protocol/TAMultiplexer.h"
#include "protocol/TAMultiplexerTaskList.h"

namespace tamo::protocol_test {

// The writer a test claims partial files with: a writer is known by its
// address only.
inline const int kWriter = 0;

// "DC 00 10" -> {0xDC, 0x00, 0x10}; spaces are ignored.
inline Bytes hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(std::uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// n bytes counting up from `first`, so misplaced bytes show.
inline Bytes pattern(std::size_t n, std::uint8_t first = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(first + i);
    return b;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Stands in for the task list until the real one exists: records the
// multiplexers queued and unbound, and clears the in-table flag as the real
// list does.
class FakeTaskList : public TAMultiplexerTaskList {
public:
    void addMultiplexer(const std::shared_ptr<TAMultiplexer>& multiplexer) override { queued.push_back(multiplexer); }
    void removeDemultiplexer(TAMultiplexer& multiplexer) override {
        removed.push_back(&multiplexer);
        multiplexer.setIsInDemultiplexerQueue(false);
        // The real list drops its reference here; so does this one.
        bound.erase(std::remove_if(bound.begin(), bound.end(), [&](auto& m) { return m.get() == &multiplexer; }),
                    bound.end());
    }
    // Every class's own limit, as a list that reads every type would allow.
    const TAMessageFactory& receivingMessageFactory() const override { return TAMessageFactory::allClasses(); }

    std::vector<std::shared_ptr<TAMultiplexer>> queued;
    std::vector<std::shared_ptr<TAMultiplexer>> bound;
    std::vector<TAMultiplexer*> removed;
};

// The types of a type map's rows, in order, checking on the way that each
// row makes the class it names, with the row's type and limit, and is the
// row the map answers for that type.
inline std::vector<std::int16_t> checkedRowTypes(const TAMessageFactory& map) {
    std::vector<std::int16_t> types;
    for (const auto& row : map.table()) {
        SCOPED_TRACE(std::string(row.name));
        types.push_back(row.type);
        auto made = row.make();
        EXPECT_EQ(made->className(), row.name);
        EXPECT_EQ(made->type(), row.type);
        EXPECT_EQ(made->maxMessageLength(), row.maxMessageLength);
        EXPECT_EQ(&map.classForType(row.type), &row);
    }
    return types;
}

}  // namespace tamo::protocol_test
