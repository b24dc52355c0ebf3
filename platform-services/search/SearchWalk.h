// A metadata search as a walk of our own: every item below the scopes is
// looked at once (the tree walk of the files layer) and the predicate tree
// is evaluated on it; the paths of the items that match are delivered in
// batches as the walk goes, and whatever is left is delivered before the
// search returns.
//
// The attributes answered: kMDItemFSName, kMDItemDisplayName, kMDItemFSSize
// (data plus fork; none for a folder), kMDItemFSContentChangeDate and
// kMDItemContentModificationDate (modification time), kMDItemFSCreationDate,
// kMDItemContentType and kMDItemContentTypeTree (from the extension),
// kMDItemKind, kMDItemFinderComment, kMDItemFSLabel (0 to 7),
// kMDItemFSTypeCode and kMDItemFSCreatorCode (the code as a number and as
// its four characters). The Mac metadata is read only for an item on which
// the predicate asks for it. Files of a content type that an importer of
// the search serves answer the attributes the importer gives as well
// (kMDItemDisplayName among them), read once per file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/FilesResult.h"
#include "platform/files/ItemMetadata.h"
#include "platform/files/TreeWalk.h"
#include "platform-services/search/MetadataImporter.h"
#include "platform-services/search/TAPredicate.h"

namespace tamo::search {

// The attributes of one item of a walk, for the predicate.
class ItemAttributes : public TAPredicateAttributeSource {
public:
    explicit ItemAttributes(const files::WalkEntry& entry, const MetadataImporters* importers = nullptr)
        : entry_(entry), importers_(importers) {}
    std::vector<TAPredicateValue> valuesForKeyPath(const std::string& keyPath) const override;

private:
    files::ItemMetadata& metadata() const;
    files::FinderInfo finderInfo() const;
    // What an importer gave for this file (empty when none serves it).
    const PlistDictionary& importedAttributes() const;

    const files::WalkEntry& entry_;
    const MetadataImporters* importers_;
    mutable std::optional<files::ItemMetadata> metadata_;
    mutable std::optional<PlistDictionary> imported_;
};

struct SearchOptions {
    // A batch goes when it holds this many paths, or when it has waited
    // this long since the last one and holds any.
    std::size_t batchSize = 256;
    std::chrono::milliseconds batchInterval = std::chrono::seconds(1);
    // Checked before each item; when set the search ends with -128 after
    // delivering what it has found.
    const std::atomic<bool>* cancelled = nullptr;
    // Importers whose attributes files of their content types answer as well.
    const MetadataImporters* importers = nullptr;
};

// Paths of matching items, full local paths; the callback may take them.
using SearchBatchCallback = std::function<void(std::vector<std::string>& paths)>;

// Searches below each scope folder (the scope itself is not a result).
// Folders that cannot be read are passed over; a scope that does not exist
// fails the search.
files::FilesResult searchTree(const TAPredicate& predicate, const std::vector<std::string>& scopes,
                              const SearchBatchCallback& deliver, const SearchOptions& options = {});

}  // namespace tamo::search
