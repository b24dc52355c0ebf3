// Type-select's table of a files table's names: each name in the form
// type-select compares (composed, so a typed "é" meets a name written
// "e" + U+0301, and case-folded), ordered by that form, with the row the
// name is on. A typed text finds the names starting with it, or else
// sharing the longest start with it, by binary search; the first of those
// in row order is found through the least row of each block of names.
// The table is made for one state of the rows (TADirectoryListingModel
// makes it with an order, on the ordering's worker for a large table);
// until it is made again for rows that changed, `walk` answers the same
// question by comparing the text with each row's name in turn.
//
// Any thread; not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QString>

class TAFilesTypeSelect {
public:
    // Names per block whose least row is kept.
    static constexpr std::size_t kBlockSize = 64;

    // The compared form of a name (UTF-8) or of a typed text, as UTF-8.
    static std::string foldedForm(const std::string& name);
    static std::string foldedForm(const QString& typed);
    // What `rowFor` answers, found by a walk over the rows' names (UTF-8,
    // as they stand; a row without one is passed over).
    static int walk(std::size_t rows, const std::function<const std::string*(std::size_t row)>& nameAt,
                    const QString& typed);

    // The names of rows 0, 1, 2, ... in their compared form.
    void assign(std::vector<std::string> foldedNamesInRowOrder);
    void clear() { names_.clear(); entries_.clear(); blockLeast_.clear(); }
    // The first row whose name starts with the text, else the first whose
    // name shares the longest start with it (whole characters); -1 when
    // no name shares a character with it.
    int rowFor(const QString& typed) const;

private:
    // A name's place: its first eight bytes (as a number, for quick
    // comparisons) and its row.
    struct Entry {
        std::uint64_t head = 0;
        int row = 0;
    };
    const std::string& name(const Entry& entry) const { return names_[std::size_t(entry.row)]; }
    // The least row among entries [first, last).
    int leastRow(std::size_t first, std::size_t last) const;

    std::vector<std::string> names_;  // by row
    std::vector<Entry> entries_;      // by folded form
    std::vector<int> blockLeast_;     // per kBlockSize entries
};
