// The metadata search: the application sends predicates and scopes, the
// agent answers with batches of results until the search ends. Predicates
// travel as their predicate-format text (TAPredicate), one per data field.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "protocol/TAFileItem.h"
#include "protocol/TAMessage.h"
#include "protocol/TAPredicate.h"

// 2005: start a search.
class CS_SPOTLIGHT_SEARCH_START_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 2005;
    CS_SPOTLIGHT_SEARCH_START_MSG() : TAMessage(kType) {}
    const std::vector<TAPredicate::Ptr>& predicates() const { return predicates_; }
    void setPredicates(std::vector<TAPredicate::Ptr> predicates) { predicates_ = std::move(predicates); }
    // Client paths (beginning with "/") or named scopes of the search.
    const std::vector<std::string>& searchScopes() const { return searchScopes_; }
    void setSearchScopes(std::vector<std::string> scopes) { searchScopes_ = std::move(scopes); }

    // Raises TAInternalInconsistencyException for a predicate text over 65535 bytes.
    Bytes serialize() const override;
    // Fails when a predicate's text does not parse.
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;
    std::string description() const override;

private:
    std::vector<TAPredicate::Ptr> predicates_;
    std::vector<std::string> searchScopes_;
};

// 2006: a batch of results, or the end of the search.
class SC_SPOTLIGHT_SEARCH_RESULTS_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 2006;
    SC_SPOTLIGHT_SEARCH_RESULTS_MSG() : TAMessage(kType) {}
    std::uint32_t maxMessageLength() const override { return kUnlimitedMessageLength; }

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
class CS_SPOTLIGHT_SEARCH_CANCEL_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 2008;
    CS_SPOTLIGHT_SEARCH_CANCEL_MSG() : TAMessage(kType) {}
    std::uint32_t searchId() const { return searchId_; }
    void setSearchId(std::uint32_t id) { searchId_ = id; }

    Bytes serialize() const override;
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

private:
    std::uint32_t searchId_ = 0;
};
