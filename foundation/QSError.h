// An error value: a domain, a code and a user info of texts, in the
// manner of the platform's errors. QSError::error makes the maker's own
// errors, in "OrrowfellErrorDomain", whose description is a message.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "foundation/QSFormat.h"

inline constexpr const char* OrrowfellErrorDomain = "OrrowfellErrorDomain";
// Errors of the system calls below the foundation: the code is the errno.
inline constexpr const char* QSPOSIXErrorDomain = "QSPOSIXErrorDomain";
inline constexpr const char* QSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* QSLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";

class QSError {
public:
    // The code of QSError::error when none is given.
    static constexpr std::int64_t kDefaultCode = 5;

    QSError() = default;
    QSError(std::string domain, std::int64_t code, std::map<std::string, std::string> userInfo = {})
        : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

    // An error of OrrowfellErrorDomain whose description is the message
    // (any value with a description serves, as through "%@").
    template <typename T>
    static QSError error(const T& message, std::int64_t code = kDefaultCode) {
        return QSError(OrrowfellErrorDomain, code, {{QSLocalizedDescriptionKey, qsFormat("%@", message)}});
    }

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const std::map<std::string, std::string>& userInfo() const { return userInfo_; }
    // The description in the user info, else a generic sentence naming the domain and code.
    std::string localizedDescription() const;
    std::optional<std::string> localizedFailureReason() const;
    std::string description() const;

    friend bool operator==(const QSError&, const QSError&) = default;

private:
    std::string domain_;
    std::int64_t code_ = 0;
    std::map<std::string, std::string> userInfo_;
};
