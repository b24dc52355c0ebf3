// Hands out display names that are unique among those currently held:
// "Server", then "Server (2)", "Server (3)" with the suffix format " (%@)".
// The connection registry names its connections with one. A name is held
// from the moment it is handed out until it is unregistered.
//
// Thread-safe: every operation runs under the broker's own lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/QSFormatterFactory.h"

class QSUniqueStringBroker {
public:
    QSUniqueStringBroker() = default;
    QSUniqueStringBroker(const QSUniqueStringBroker&) = delete;
    QSUniqueStringBroker& operator=(const QSUniqueStringBroker&) = delete;

    // The process-wide broker, with no formats.
    static QSUniqueStringBroker& sharedBroker();

    // The base itself when neither it nor any name made from it is held;
    // otherwise the base numbered with the next number (2 first) through the
    // prefix and suffix formats (" %@" after the base when neither is set).
    // A numbered name that is already held, whatever it was made from, is
    // skipped, so the answer is never a name that is held.
    std::string uniqueStringBasedOn(const std::string& base);
    // Releases a name; a name never handed out changes nothing. Always true.
    bool unregisterString(const std::string& name);

    // Formats with one "%@" for the number, placed after or before the base.
    std::optional<std::string> suffixFormat() const;
    void setSuffixFormat(std::optional<std::string> format);
    std::optional<std::string> prefixFormat() const;
    void setPrefixFormat(std::optional<std::string> format);

private:
    std::string numbered(const std::string& base, std::int64_t n) const;

    mutable std::recursive_mutex lock_;
    std::vector<std::string> allStrings_;                                  // guarded by lock_
    std::map<std::string, std::string> requestedStrings_;                  // guarded by lock_
    std::map<std::string, std::vector<std::string>> stringsByRequestedString_;  // guarded by lock_
    std::map<std::string, std::int64_t> incrementValues_;                  // guarded by lock_
    QSNumberFormatter numberFormatter_;
    std::optional<std::string> suffixFormat_;  // guarded by lock_
    std::optional<std::string> prefixFormat_;  // guarded by lock_
};
