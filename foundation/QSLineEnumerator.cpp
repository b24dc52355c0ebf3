/*
 * Cuts one line at a time from its own copy of the text, scanning from the stored position to the
 * next line end and moving the position past it. Collecting all lines uses the same step, so it
 * starts wherever earlier calls stopped and leaves nothing behind.
 */
#include "foundation/QSLineEnumerator.h"

QSLineEnumerator::QSLineEnumerator(std::string text) : string_(std::move(text)) {}

std::optional<std::string> QSLineEnumerator::nextObject() {
    const std::size_t length = string_.size();
    if (end_ >= length) return std::nullopt;
    std::size_t start = end_, i = start;
    while (i < length) {
        char c = string_[i];
        if (c == '\n') {
            end_ = i + 1;
            return string_.substr(start, i - start);
        }
        if (c == '\r') {
            // CR LF is passed as one end; otherwise "a\r\nb" would yield an empty line between "a"
            // and "b".
            end_ = i + 1 < length && string_[i + 1] == '\n' ? i + 2 : i + 1;
            return string_.substr(start, i - start);
        }
        // U+2028 and U+2029 in UTF-8.
        if (c == '\xE2' && i + 2 < length && string_[i + 1] == '\x80' &&
            (string_[i + 2] == '\xA8' || string_[i + 2] == '\xA9')) {
            end_ = i + 3;
            return string_.substr(start, i - start);
        }
        ++i;
    }
    end_ = length;
    return string_.substr(start);
}

std::vector<std::string> QSLineEnumerator::allObjects() {
    std::vector<std::string> out;
    while (auto line = nextObject()) out.push_back(std::move(*line));
    return out;
}

