#include "browser/TAFilesTypeSelect.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

// The compared form of a text: composed, then case-folded. The table and the
// walk must agree on it.
QString foldedText(const QString& text) { return text.normalized(QString::NormalizationForm_C).toCaseFolded(); }

// A name's form for the walk, converted only as far as the typed text can
// reach into it.
QString walkedForm(const std::string& name, qsizetype typedLength) {
    std::size_t length = std::min(name.size(), std::size_t(typedLength) * 8 + 16);
    while (length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) ++length;
    return foldedText(QString::fromUtf8(name.data(), qsizetype(length)));
}

// How many characters the name shares with the start of the typed text, for
// names whose start is plain ASCII (most, and then no text is converted);
// nothing when the name's start needs the full form.
std::optional<int> asciiCommonPrefix(const std::string& name, const std::string& text) {
    std::size_t i = 0;
    for (; i < text.size() && i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c & 0x80) return std::nullopt;
        if (char(c >= 'A' && c <= 'Z' ? c + 32 : c) != text[i]) break;
    }
    // A combining mark right after the compared part changes its last letter.
    if (i < name.size() && (static_cast<unsigned char>(name[i]) & 0x80)) return std::nullopt;
    return int(i);
}

}  // namespace

std::string TAFilesTypeSelect::foldedForm(const std::string& name) {
    // Most names are plain ASCII: folded byte by byte, no text converted.
    if (std::all_of(name.begin(), name.end(), [](char c) { return !(static_cast<unsigned char>(c) & 0x80); })) {
        std::string folded = name;
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
        return folded;
    }
    return foldedForm(QString::fromUtf8(name.data(), qsizetype(name.size())));
}

std::string TAFilesTypeSelect::foldedForm(const QString& typed) {
    return foldedText(typed).toStdString();
}

int TAFilesTypeSelect::walk(std::size_t rows, const std::function<const std::string*(std::size_t row)>& nameAt,
                            const QString& typed) {
    const QString text = foldedText(typed);
    if (text.isEmpty()) return -1;
    const bool asciiText = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    const std::string ascii = asciiText ? text.toStdString() : std::string();
    int best = -1, bestLength = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        const std::string* name = nameAt(row);
        if (!name) continue;
        std::optional<int> shared = asciiText ? asciiCommonPrefix(*name, ascii) : std::nullopt;
        if (!shared) {
            const QString form = walkedForm(*name, text.size());
            int common = 0;
            while (common < form.size() && common < text.size() && form[common] == text[common]) ++common;
            // Whole characters only, as the table counts them.
            if (common > 0 && common < text.size() && text[common].isLowSurrogate()) --common;
            shared = common;
        }
        if (*shared == text.size()) return int(row);
        if (*shared > bestLength) {
            best = int(row);
            bestLength = *shared;
        }
    }
    return best;
}

void TAFilesTypeSelect::assign(std::vector<std::string> foldedNamesInRowOrder) {
    names_ = std::move(foldedNamesInRowOrder);
    entries_.clear();
    entries_.reserve(names_.size());
    for (std::size_t row = 0; row < names_.size(); ++row) {
        std::uint64_t head = 0;
        for (std::size_t i = 0; i < 8; ++i)
            head = head << 8 | (i < names_[row].size() ? static_cast<unsigned char>(names_[row][i]) : 0u);
        entries_.push_back({head, int(row)});
    }
    std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
        return a.head != b.head ? a.head < b.head : name(a) < name(b);
    });
    blockLeast_.assign((entries_.size() + kBlockSize - 1) / kBlockSize, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        int& least = blockLeast_[i / kBlockSize];
        least = i % kBlockSize == 0 ? entries_[i].row : std::min(least, entries_[i].row);
    }
}

int TAFilesTypeSelect::leastRow(std::size_t first, std::size_t last) const {
    int least = entries_[first].row;
    std::size_t i = first;
    for (; i < last && i % kBlockSize != 0; ++i) least = std::min(least, entries_[i].row);
    for (; i + kBlockSize <= last; i += kBlockSize) least = std::min(least, blockLeast_[i / kBlockSize]);
    for (; i < last; ++i) least = std::min(least, entries_[i].row);
    return least;
}

int TAFilesTypeSelect::rowFor(const QString& typed) const {
    const std::string text = foldedForm(typed);
    if (text.empty() || entries_.empty()) return -1;
    const auto byForm = [this](const Entry& entry, const std::string& form) { return name(entry) < form; };
    // How much of the text a name starts with, in whole characters.
    const auto shared = [&text](const std::string& name) {
        std::size_t n = 0;
        while (n < text.size() && n < name.size() && name[n] == text[n]) ++n;
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        return n;
    };
    // The names sharing the most with the text lie on either side of where it would go.
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), text, byForm);
    std::size_t longest = at != entries_.end() ? shared(name(*at)) : 0;
    if (at != entries_.begin()) longest = std::max(longest, shared(name(*std::prev(at))));
    if (longest == 0) return -1;
    const std::string start = text.substr(0, longest);
    const auto first = std::lower_bound(entries_.begin(), entries_.end(), start, byForm);
    const auto last = std::partition_point(first, entries_.end(), [&](const Entry& entry) {
        return name(entry).compare(0, start.size(), start) == 0;
    });
    return leastRow(std::size_t(first - entries_.begin()), std::size_t(last - entries_.begin()));
}

