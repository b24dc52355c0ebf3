/*
 * Makes strings distinct from those still held and keeps the records for it. Each answer goes into
 * a flat list, a map back to its base and a list per base, and unregisterString takes it out of
 * all three. A counter per base supplies the numbers.
 */
#include "foundation/QSUniqueStringBroker.h"

#include <algorithm>

#include "foundation/QSFormat.h"

QSUniqueStringBroker& QSUniqueStringBroker::sharedBroker() {
    // Since no destructor runs at exit, code that runs late in shutdown can still use the broker.
    static QSUniqueStringBroker* broker = new QSUniqueStringBroker;  // never released
    return *broker;
}

// Reads the formats without locking; its caller already holds lock_.
std::string QSUniqueStringBroker::numbered(const std::string& base, std::int64_t n) const {
    std::string number = numberFormatter_.stringFromNumber(n);
    if (!prefixFormat_ && !suffixFormat_) return base + qsFormat(" %@", number);
    std::string out;
    // The formats are the program's own, but the number goes in as text,
    // never as a format.
    if (prefixFormat_) out += qsFormat(*prefixFormat_, number);
    out += base;
    if (suffixFormat_) out += qsFormat(*suffixFormat_, number);
    return out;
}

std::string QSUniqueStringBroker::uniqueStringBasedOn(const std::string& base) {
    std::lock_guard l(lock_);
    auto& held = stringsByRequestedString_[base];
    auto isHeld = [&](const std::string& s) {
        return std::find(allStrings_.begin(), allStrings_.end(), s) != allStrings_.end();
    };
    std::string answer;
    // A free base is not enough: while "Server (2)" is held, a released "Server" is not handed out
    // again but numbered.
    if (!isHeld(base) && held.empty()) {
        answer = base;
    } else {
        // The counter starts at 1 and is raised before use, so the first number is 2. It does not
        // go back to fill gaps: with 2 and 3 handed out and 2 released, the next is 4. The loop
        // ends only because the formats show the number.
        auto [it, inserted] = incrementValues_.try_emplace(base, 1);
        do {
            ++it->second;
            answer = numbered(base, it->second);
        } while (isHeld(answer));
    }
    allStrings_.push_back(answer);
    requestedStrings_[answer] = base;
    held.push_back(answer);
    return answer;
}

bool QSUniqueStringBroker::unregisterString(const std::string& name) {
    std::lock_guard l(lock_);
    auto found = requestedStrings_.find(name);
    if (found == requestedStrings_.end()) return true;
    std::string base = found->second;
    allStrings_.erase(std::remove(allStrings_.begin(), allStrings_.end(), name), allStrings_.end());
    requestedStrings_.erase(found);
    auto& held = stringsByRequestedString_[base];
    held.erase(std::remove(held.begin(), held.end(), name), held.end());
    // Once nothing made from this base is held, numbering starts again at 2.
    if (held.empty()) incrementValues_[base] = 1;
    return true;
}

std::optional<std::string> QSUniqueStringBroker::suffixFormat() const {
    std::lock_guard l(lock_);
    return suffixFormat_;
}

void QSUniqueStringBroker::setSuffixFormat(std::optional<std::string> format) {
    std::lock_guard l(lock_);
    suffixFormat_ = std::move(format);
}

std::optional<std::string> QSUniqueStringBroker::prefixFormat() const {
    std::lock_guard l(lock_);
    return prefixFormat_;
}

void QSUniqueStringBroker::setPrefixFormat(std::optional<std::string> format) {
    std::lock_guard l(lock_);
    prefixFormat_ = std::move(format);
}
