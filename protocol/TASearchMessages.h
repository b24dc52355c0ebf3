// The metadata search: the application sends predicates and scopes, the
// agent answers with batches of results until the search ends. Predicates
// travel as their predicate-format text (TAPredicate), one per data field.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "protocol/TAFileItem.h"
#include "protocol/TAMessageFields.h"
#include "platform-services/search/TAPredicate.h"

namespace TAField {

// A predicate as its predicate-format text; a text that does not parse
// fails the decode. No predicate is written as an empty text.
struct Predicate {
    using Value = TAPredicate::Ptr;
    static Value read(TADataCursor& c);
    static void write(Bytes& out, const Value& p);
    static std::string describe(const Value& p) { return p ? p->predicateFormat() : "(null)"; }
};

// A search scope: a text of at most kTAMaxPathLength bytes without NUL; it
// may be empty.
struct Scope : Text {
    static std::string read(TADataCursor& c);
};

}  // namespace TAField

// 2005: start a search.
class CS_SPOTLIGHT_SEARCH_START_MSG : public TADeclaredMessage<CS_SPOTLIGHT_SEARCH_START_MSG> {
public:
    static constexpr std::int16_t kType = 2005;
    const std::vector<TAPredicate::Ptr>& predicates() const { return predicates_; }
    void setPredicates(std::vector<TAPredicate::Ptr> predicates) { predicates_ = std::move(predicates); }
    // Client paths (beginning with "/") or named scopes of the search.
    const std::vector<std::string>& searchScopes() const { return searchScopes_; }
    void setSearchScopes(std::vector<std::string> scopes) { searchScopes_ = std::move(scopes); }

    std::string description() const override;

    // Encoding raises TAInternalInconsistencyException for a predicate text
    // over 65535 bytes. A count below 1 reads no items.
    static constexpr auto fields() {
        return std::tuple{
            field<TAField::List<TAField::SInt32, TAField::Predicate>>(&CS_SPOTLIGHT_SEARCH_START_MSG::predicates_,
                                                                      "predicates"),
            field<TAField::List<TAField::SInt32, TAField::Scope>>(&CS_SPOTLIGHT_SEARCH_START_MSG::searchScopes_,
                                                                  "searchScopes")};
    }

private:
    std::vector<TAPredicate::Ptr> predicates_;
    std::vector<std::string> searchScopes_;
};

// 2006: a batch of results, or the end of the search. Its own encoder and
// decoder: one count stands for two lists (the records, then the paths),
// and a count with the top bit set means no items.
class SC_SPOTLIGHT_SEARCH_RESULTS_MSG : public TADeclaredMessage<SC_SPOTLIGHT_SEARCH_RESULTS_MSG> {
public:
    static constexpr std::int16_t kType = 2006;
    static constexpr std::uint32_t kLengthLimit = kUnlimitedMessageLength;

    std::uint32_t searchId() const { return searchId_; }
    void setSearchId(std::uint32_t id) { searchId_ = id; }
    bool searchEnded() const { return searchEnded_; }
    void setSearchEnded(bool ended) { searchEnded_ = ended; }
    const std::vector<std::shared_ptr<TAFileItem>>& fileItems() const { return fileItems_; }
    void setFileItems(std::vector<std::shared_ptr<TAFileItem>> items) { fileItems_ = std::move(items); }
    // Parallel to fileItems: each result's own full client path.
    const std::vector<std::string>& parentPaths() const { return parentPaths_; }
    void setParentPaths(std::vector<std::string> paths) { parentPaths_ = std::move(paths); }

    // Empty, with the logged line, when the two lists differ in length (the
    // peer could not read the result) or an item has no record.
    Bytes serialize() const override;
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

private:
    std::uint32_t searchId_ = 0;
    bool searchEnded_ = false;
    std::vector<std::shared_ptr<TAFileItem>> fileItems_;
    std::vector<std::string> parentPaths_;
};

// 2008: stop a search. The agent only logs it.
class CS_SPOTLIGHT_SEARCH_CANCEL_MSG : public TADeclaredMessage<CS_SPOTLIGHT_SEARCH_CANCEL_MSG> {
public:
    static constexpr std::int16_t kType = 2008;
    std::uint32_t searchId() const { return searchId_; }
    void setSearchId(std::uint32_t id) { searchId_ = id; }

    static constexpr auto fields() {
        return std::tuple{field<TAField::UInt32>(&CS_SPOTLIGHT_SEARCH_CANCEL_MSG::searchId_, "searchId")};
    }

private:
    std::uint32_t searchId_ = 0;
};
