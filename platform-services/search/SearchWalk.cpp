/*
 * Runs a predicate over the items below a set of folders and hands the matching paths on in
 * batches. searchTree wraps each item below a scope in a fresh attribute source, and the predicate
 * pulls values from it by key, so Mac metadata is read only once a key needs it. That metadata and
 * the importer's dictionary are kept in the object and shared by later keys of the same item. An
 * empty answer stands for an absent attribute, which the predicate compares as nil.
 */
#include "platform-services/search/SearchWalk.h"

#include "platform/files/ItemRules.h"
#include "platform/files/KindStrings.h"
#include "platform-services/search/ContentTypes.h"

namespace tamo::search {

namespace {

TAPredicateValue dateValue(std::int64_t msSince1970) {
    // The division is done in double, so milliseconds survive: 1500 becomes 1.5 before the offset
    // moves it to the reference date.
    return TAPredicateDate{double(msSince1970) / 1000.0 - kTAPredicateReferenceDateOffset};
}

// A type or creator code answers both as a number and as its four characters.
std::vector<TAPredicateValue> codeValues(std::uint32_t code) {
    // Code 0 gives no value, so it compares as nil. Otherwise the highest byte comes first:
    // 0x41424344 gives 1094861636 and "ABCD", and a predicate may test either.
    if (code == 0) return {};
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[std::size_t(i)] = char((code >> (24 - 8 * i)) & 0xFF);
    return {std::int64_t(code), std::move(text)};
}

// The Finder label: bits 1 to 3 of the Finder flags.
constexpr int kLabelShift = 1;
// Applied after the shift: flags 0x000C give label 6.
constexpr std::uint16_t kLabelMask = 0x7;

}  // namespace

files::ItemMetadata& ItemAttributes::metadata() const {
    if (!metadata_) metadata_.emplace(entry_.path());
    return *metadata_;
}

const PlistDictionary& ItemAttributes::importedAttributes() const {
    if (imported_) return *imported_;
    // Filled in before the checks below, so a refusal is remembered as an empty dictionary and
    // later keys return at the first test.
    imported_.emplace();
    if (!importers_ || importers_->empty() || entry_.statusError() != 0 || entry_.status().isDirectory() ||
        entry_.status().isSymbolicLink())
        return *imported_;
    const std::string type = contentTypeFor(entry_.name, ItemClass::file);
    // Success is not examined: whatever the importer put in the dictionary is what the file
    // answers, and this item is not imported again.
    if (const auto* importer = importers_->importerForContentType(type))
        (void)importer->importFile(entry_.path(), type, *imported_);
    return *imported_;
}

namespace {

// An imported value as the predicate compares it; an array gives each element.
void appendPredicateValues(const PlistValue& value, std::vector<TAPredicateValue>& values) {
    // Arrays are flattened recursively, so [1, [2, 3]] gives 1, 2 and 3. A kind not listed here
    // adds nothing.
    if (const auto* text = value.asString())
        values.emplace_back(*text);
    else if (value.isBoolean())
        values.emplace_back(value.boolValue());
    else if (value.isInteger())
        values.emplace_back(value.longLongValue());
    else if (value.isReal())
        values.emplace_back(value.doubleValue());
    else if (const auto* date = value.asDate())
        values.emplace_back(TAPredicateDate{date->secondsSince2001});
    else if (const auto* array = value.asArray())
        for (const auto& element : *array) appendPredicateValues(element, values);
}

}  // namespace

files::FinderInfo ItemAttributes::finderInfo() const {
    files::FinderInfo info{};
    // An item whose metadata cannot be read has none to match.
    (void)metadata().finderInfo(info);
    return info;
}

std::vector<TAPredicateValue> ItemAttributes::valuesForKeyPath(const std::string& key) const {
    if (importers_) {
        // An imported attribute takes precedence over the built-in one of the same name, even when
        // its value converts to nothing. Keys the importer did not supply fall through to the code
        // below.
        if (const auto it = importedAttributes().find(key); it != importedAttributes().end()) {
            std::vector<TAPredicateValue> values;
            appendPredicateValues(it->second, values);
            return values;
        }
    }
    if (key == "kMDItemFSName" || key == "kMDItemDisplayName") return {std::string(entry_.name)};
    // Everything below needs the item's status; an item gone since its
    // folder was read has no attributes.
    if (entry_.statusError() != 0) return {};
    const auto& status = entry_.status();
    if (key == "kMDItemFSSize") {
        // No value rather than 0, so a test such as size < 100 does not match folders.
        if (status.isDirectory()) return {};
        return {std::int64_t(entry_.size())};
    }
    if (key == "kMDItemFSContentChangeDate" || key == "kMDItemContentModificationDate")
        return {dateValue(status.modificationMs)};
    if (key == "kMDItemFSCreationDate") {
        std::int64_t ms = 0;
        // Falls back from the Mac creation date to the file system's birth time, then to the
        // modification time, so an item with a status always has a date here.
        if (!metadata().creationDate(ms)) ms = status.birthMs.value_or(status.modificationMs);
        return {dateValue(ms)};
    }
    if (key == "kMDItemContentType" || key == "kMDItemContentTypeTree" || key == "kMDItemKind") {
        ItemClass itemClass = ItemClass::file;
        // The link test comes first, and Finder info is read only for directories, where it helps
        // tell a package from a folder. A plain content type query on files therefore needs no
        // metadata.
        if (status.isSymbolicLink())
            itemClass = ItemClass::symbolicLink;
        else if (status.isDirectory())
            itemClass = files::isPackage(entry_.name, true, finderInfo()) ? ItemClass::package : ItemClass::folder;
        if (key == "kMDItemContentType") return {contentTypeFor(entry_.name, itemClass)};
        if (key == "kMDItemContentTypeTree") {
            std::vector<TAPredicateValue> values;
            for (auto& t : contentTypeTreeFor(entry_.name, itemClass)) values.emplace_back(std::move(t));
            return values;
        }
        if (itemClass == ItemClass::folder) return {std::string("Folder")};
        std::string kind = files::kindString(files::pathExtension(entry_.name),
                                             itemClass == ItemClass::file ? files::typeCodeOf(finderInfo()) : 0);
        // Reached when neither extension nor type code yields a kind; a package without one also
        // becomes "Document".
        if (kind.empty()) kind = itemClass == ItemClass::symbolicLink ? "Alias" : "Document";
        return {std::move(kind)};
    }
    if (key == "kMDItemFinderComment") {
        std::string comment;
        // An empty comment counts as absent, so a comparison with nil finds it too.
        if (!metadata().comment(comment) || comment.empty()) return {};
        return {std::move(comment)};
    }
    if (key == "kMDItemFSLabel")
        return {std::int64_t((files::finderFlagsOf(finderInfo()) >> kLabelShift) & kLabelMask)};
    if (key == "kMDItemFSTypeCode") return codeValues(files::typeCodeOf(finderInfo()));
    if (key == "kMDItemFSCreatorCode") return codeValues(files::creatorCodeOf(finderInfo()));
    return {};
}

files::FilesResult searchTree(const TAPredicate& predicate, const std::vector<std::string>& scopes,
                              const SearchBatchCallback& deliver, const SearchOptions& options) {
    std::vector<std::string> batch;
    auto lastDelivery = std::chrono::steady_clock::now();
    const auto flush = [&] {
        if (!batch.empty()) deliver(batch);
        // The callback gets the vector by reference and may move from it; clearing returns it to a
        // known empty state before the next path is added.
        batch.clear();
        lastDelivery = std::chrono::steady_clock::now();
    };
    files::WalkOptions walkOptions;
    walkOptions.skipUnreadableFolders = true;
    walkOptions.cancelled = options.cancelled;
    files::FilesResult result;
    for (const auto& scope : scopes) {
        result = files::walkTree(
            scope,
            [&](const files::WalkEntry& entry) {
                if (entry.depth == 0) return files::WalkAction::proceed;
                // The attribute source refers to the walk's entry and lives only for this
                // evaluation, so nothing cached for one item reaches the next.
                if (predicate.evaluateWithObject(ItemAttributes(entry, options.importers))) {
                    batch.push_back(entry.path());
                    if (batch.size() >= options.batchSize) flush();
                }
                // Looked at only when something was found: a clock read per
                // item would cost more than the walk itself.
                if (!batch.empty() && std::chrono::steady_clock::now() - lastDelivery >= options.batchInterval)
                    flush();
                return files::WalkAction::proceed;
            },
            walkOptions);
        // The first scope that fails or is cancelled ends the search, and its result is the one
        // returned.
        if (!result) break;
    }
    // What was found before a cancel or a failure still goes.
    flush();
    return result;
}

}  // namespace tamo::search
