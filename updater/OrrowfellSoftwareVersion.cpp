/*
 * Splits a version text into numbers and an optional prerelease mark, and orders two such values.
 * Parsing does all the checking: a bad text gives no value, so compare and toString need no error
 * path. compare looks at the components first, then the designator's weight, then the prerelease
 * number, and stops at the first difference.
 */
#include "updater/OrrowfellSoftwareVersion.h"


#include "foundation/VarendalLogger.h"

namespace {

// The platform's string-to-integer reading: digits only here, and a value
// too large for 64 bits stops at the largest one rather than wrapping.
std::int64_t digitsValue(const std::string& digits) {
    std::int64_t value = 0;
    for (char c : digits) {
        // Tested before multiplying, so neither the product nor the added digit can overflow. An
        // empty text skips the loop and gives 0.
        if (value > (INT64_MAX - 9) / 10) return INT64_MAX;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<OrrowfellSoftwareVersion> invalid(const std::string& why) {
    VLOG_DEBUG("Unable to initialize version string: %@", why);
    return std::nullopt;
}

}  // namespace

std::optional<OrrowfellSoftwareVersion> OrrowfellSoftwareVersion::versionWithString(const std::string& text) {
    if (text.find_first_not_of("0123456789.abd") != std::string::npos) return invalid("illegal characters found");
    OrrowfellSoftwareVersion v;
    std::string release = text;
    std::size_t at = text.find_first_of("dab");
    if (at != std::string::npos) {
        std::string after = text.substr(at + 1);
        if (after.find_first_not_of("0123456789") != std::string::npos)
            return invalid("illegal characters found after the prerelease designator");
        v.designator_ = text.substr(at, 1);
        // With nothing after the designator the number is 0, so 2.7b equals 2.7b0.
        std::int64_t n = digitsValue(after);
        v.prereleaseNumber_ = n > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(n);
        release = text.substr(0, at);
    }
    std::size_t start = 0;
    while (true) {
        std::size_t dot = release.find('.', start);
        std::string chunk = release.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Catches a leading, doubled or trailing dot and a text with nothing before the
        // designator: .1, 1..2, 1. and b3 all end here.
        if (chunk.empty()) return invalid("bogus version string encountered");
        v.components_.push_back(digitsValue(chunk));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return v;
}

int OrrowfellSoftwareVersion::prereleaseVersionComponentIntegerEquivalentValue() const {
    if (designator_ == "d") return kDevelopmentWeight;
    if (designator_ == "a") return kAlphaWeight;
    if (designator_ == "b") return kBetaWeight;
    return kReleaseWeight;
}

int OrrowfellSoftwareVersion::compare(const OrrowfellSoftwareVersion& other) const {
    for (std::size_t i = 0; i < components_.size(); ++i) {
        // Once the shared components agree the longer version is newer, even by a zero: 2.7.0
        // beats 2.7, and 2.7.1b3 beats 2.7 before its beta mark is looked at.
        if (i >= other.components_.size()) return 1;
        if (components_[i] != other.components_[i]) return components_[i] > other.components_[i] ? 1 : -1;
    }
    if (other.components_.size() > components_.size()) return -1;
    // With equal components, 2.7 weighs 1000 against 300 for 2.7b3, so a release is newer than its
    // own betas.
    int a = prereleaseVersionComponentIntegerEquivalentValue();
    int b = other.prereleaseVersionComponentIntegerEquivalentValue();
    if (a != b) return a > b ? 1 : -1;
    if (prereleaseNumber_ != other.prereleaseNumber_) return prereleaseNumber_ > other.prereleaseNumber_ ? 1 : -1;
    return 0;
}

std::string OrrowfellSoftwareVersion::toString() const {
    std::string text;
    for (std::size_t i = 0; i < components_.size(); ++i) {
        if (i) text += '.';
        text += std::to_string(components_[i]);
    }
    if (!designator_.empty()) text += designator_ + std::to_string(prereleaseNumber_);
    return text;
}
