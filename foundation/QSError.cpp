/*
 * Builds an error's texts from its user info; description() wraps localizedDescription() and adds
 * the failure reason when there is one.
 */
#include "foundation/QSError.h"

std::string QSError::localizedDescription() const {
    if (auto it = userInfo_.find(QSLocalizedDescriptionKey); it != userInfo_.end()) return it->second;
    // The escaped bytes are a curly apostrophe in UTF-8; the escape ends at "t", which is no hex
    // digit.
    return qsFormat("The operation couldn\xE2\x80\x99t be completed. (%@ error %d.)", domain_, code_);
}

std::optional<std::string> QSError::localizedFailureReason() const {
    if (auto it = userInfo_.find(QSLocalizedFailureReasonErrorKey); it != userInfo_.end()) return it->second;
    return std::nullopt;
}

std::string QSError::description() const {
    std::string out = qsFormat("Error Domain=%@ Code=%d \"%@\"", domain_, code_, localizedDescription());
    if (auto reason = localizedFailureReason()) out += qsFormat(" (%@)", *reason);
    return out;
}
