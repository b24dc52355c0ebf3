// Walks the lines of a text without splitting it first. Line ends are LF,
// CR, CR LF and the Unicode line and paragraph separators; a line end at
// the very end does not start an empty last line. Used by one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

class QSLineEnumerator {
public:
    explicit QSLineEnumerator(std::string text);
    static QSLineEnumerator enumeratorWithString(std::string text) { return QSLineEnumerator(std::move(text)); }
    // The next line without its end, or empty at the end of the text.
    std::optional<std::string> nextObject();
    // The remaining lines, in order.
    std::vector<std::string> allObjects();

private:
    std::string string_;
    std::size_t end_ = 0;  // where the next line starts
};
