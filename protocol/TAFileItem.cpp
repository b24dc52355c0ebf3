/*
 * Decodes, merges and encodes the records that describe items in a listing, and holds the display
 * data cached for them. Decoding goes through readFields and encoding through encode. Both walk
 * kRecordOrder and pick fields by the flag word, so they must agree on each field's form. flags
 * joins the bits the setters here record in ownFields_ with those derived from the populated base
 * fields. asDataWithFlags wraps encode with text checks, size limits and the final length. The
 * cached names, paths and icons share runtimeDataLock_, and setters that change how an item looks
 * drop what was derived from the old state.
 */
#include "protocol/TAFileItem.h"

#include <cstdint>
#include <functional>

#include "foundation/QSDataCursor.h"
#include "foundation/QSFormat.h"
#include "foundation/VarendalLogger.h"
#include "platform/files/CheckedPath.h"
#include "protocol/TAChunk.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAFunctions.h"

using namespace TADataWriter;

namespace {

// What an alias or link target may be: the longest path the protocol carries.
constexpr std::size_t kMaxTargetLength = kTAMaxPathLength;

// Record order of the flag bits: not the order of their values.
constexpr std::uint32_t kRecordOrder[] = {
    TAFileItemFieldFileName,      TAFileItemFieldNodeType,       TAFileItemFieldFileSize,
    TAFileItemFieldCreationDate,  TAFileItemFieldModificationDate, TAFileItemFieldMacType,
    TAFileItemFieldMacCreator,    TAFileItemFieldShortComments,  TAFileItemFieldFullComments,
    TAFileItemFieldItemFlags,     TAFileItemFieldDateUploaded,   TAFileItemFieldDownloadCount,
    TAFileItemFieldSettableFields, TAFileItemFieldDisplayName,   TAFileItemFieldOwner,
    TAFileItemFieldGroup,         TAFileItemFieldPerms,          TAFileItemFieldInvisible,
    TAFileItemFieldAliasSymlinkTarget, TAFileItemFieldFinderFlags, TAFileItemFieldRemoteIconRef,
};

// Ends the decoding of a record. fromCursor turns the exception into null and updateFromRecord
// into false.
[[noreturn]] void invalid(const char* why) {
    throw TADataCursorInvalidDataException(std::string("Invalid data. (") + why + ")");
}

// Refuses a text the cursor could not deliver, while an empty one passes. Comments stop at this
// test; display names and targets go on through refuseNul.
std::string readText(std::optional<std::string> s, const char* field) {
    if (!s) invalid(field);
    return *s;
}

// Names from the peer never hold a NUL: it would cut the name short at the
// system call and act on another item.
std::string refuseNul(std::string s, const char* field) {
    if (!tamo::files::CheckedPath::acceptable(s)) invalid(field);
    return s;
}

}  // namespace

// Cuts a text at a character boundary so that a shortened UTF-8 text stays readable. Both limits
// hold at once and the one reached first decides. The text a, é, b takes 1, 2 and 1 bytes: a limit
// of 3 bytes gives aé, while a limit of 2 gives just a, because é would end at byte 3.
std::string TAUTF8Prefix(const std::string& text, std::size_t maxBytes, std::size_t maxCharacters) {
    std::size_t end = 0, characters = 0;
    while (end < text.size() && characters < maxCharacters) {
        auto c = static_cast<unsigned char>(text[end]);
        // The lead byte tells the length: 0xC3 >> 5 is 0x6, so 2 bytes; 0xE2 >> 4 is 0xE, so 3;
        // 0xF0 >> 3 is 0x1E, so 4. A byte that can start no character counts as 1, which keeps the
        // loop moving through malformed text.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        // Stops before a character that would pass the byte limit, and also before one whose bytes
        // are cut off by the end of the text.
        if (end + len > maxBytes || end + len > text.size()) break;
        end += len;
        ++characters;
    }
    return text.substr(0, end);
}

std::shared_ptr<TAFileItem> TAFileItem::itemWithBaseFileInfo(const TABaseFileInfo& info) {
    auto item = std::make_shared<TAFileItem>();
    item->copyPopulatedFields(info);
    return item;
}

// ---------------------------------------------------------------------------
// Decoding

void TAFileItem::readFields(TADataCursor& c, std::uint32_t flags) {
    for (std::uint32_t bit : kRecordOrder) {
        if (!(flags & bit)) continue;
        switch (bit) {
        case TAFileItemFieldFileName: setFileName(refuseNul(c.readTASmallStringNonNull(), "name")); break;
        case TAFileItemFieldNodeType: setNodeType(c.readTAUInt1()); break;
        case TAFileItemFieldFileSize: setFileSize(c.readTAVariableInt()); break;
        case TAFileItemFieldCreationDate: setCreationDate(c.readTADate()); break;
        case TAFileItemFieldModificationDate: setModificationDate(c.readTADate()); break;
        case TAFileItemFieldMacType: setMacType(c.readOSType()); break;
        case TAFileItemFieldMacCreator: setMacCreator(c.readOSType()); break;
        case TAFileItemFieldShortComments: setShortComments(readText(c.readTASmallString(), "comment")); break;
        // Both comment forms end up in the same stored text. The full one comes later in record
        // order, so it replaces the short one when a record carries both.
        case TAFileItemFieldFullComments: setFullComments(readText(c.readTAString(), "comment")); break;
        case TAFileItemFieldItemFlags: setItemFlags(c.readTAUInt1()); break;
        case TAFileItemFieldDateUploaded: {
            // The date is read in a statement of its own because C++ does not fix the order in
            // which arguments are evaluated. Read inside the call, the byte could be taken before
            // the date.
            auto date = c.readTADate();
            setDateUploaded(date, c.readTAUInt1() != 0);
            break;
        }
        case TAFileItemFieldDownloadCount: setDownloadCount(c.readTAVariableInt()); break;
        case TAFileItemFieldSettableFields: setSettableFields(c.readTAUInt2()); break;
        case TAFileItemFieldDisplayName:
            setDisplayName(refuseNul(readText(c.readTASmallString(), "display name"), "display name"));
            break;
        case TAFileItemFieldOwner: setOwner(refuseNul(c.readTASmallStringNonNull(), "owner")); break;
        case TAFileItemFieldGroup: setGroup(refuseNul(c.readTASmallStringNonNull(), "group")); break;
        case TAFileItemFieldPerms: setPermissions(c.readTAUInt2()); break;
        case TAFileItemFieldInvisible: setInvisible(c.readTAUInt1() != 0); break;
        case TAFileItemFieldAliasSymlinkTarget: {
            auto target = refuseNul(readText(c.readTAStringWithMax(kMaxTargetLength), "target"), "target");
            setAliasSymlinkTarget(std::move(target));
            break;
        }
        case TAFileItemFieldFinderFlags: setFinderFlags(c.readTAUInt4()); break;
        case TAFileItemFieldRemoteIconRef: setRemoteIconRef(c.readTAUInt4()); break;
        }
    }
}

// A record is a two-byte length, four bytes of flags, the unique id and then the fields. The
// length counts what follows it. A record with no flags is accepted here and gives an item with
// just its id.
std::shared_ptr<TAFileItem> TAFileItem::fromCursor(TADataCursor& cursor) {
    try {
        std::uint16_t length = cursor.readTAUInt2();
        if (length > cursor.bytesRemaining()) invalid("record longer than its data");
        const std::size_t end = cursor.position() + length;
        auto item = std::make_shared<TAFileItem>();
        std::uint32_t flags = cursor.readTAUInt4();
        item->setUniqueId(cursor.readTAVariableInt());
        item->readFields(cursor, flags);
        // The cursor may hold further records, so a field can run into the next one without a read
        // failing. The test also keeps the unsigned difference below from wrapping.
        if (cursor.position() > end) invalid("fields run past the record's length");
        // Fields a later version added after these are skipped.
        cursor.skip(end - cursor.position());
        return item;
    } catch (const TAException&) {
        // The partly filled item is dropped. The cursor stays where reading stopped, so the next
        // record cannot be read from there.
        return nullptr;
    }
}

// Reads the first record in the data and does not look at bytes after it.
std::shared_ptr<TAFileItem> TAFileItem::fromData(std::span<const std::uint8_t> data) {
    TADataCursor cursor(data);
    return fromCursor(cursor);
}

// Merges a record into this item: fields it names are replaced and the others keep their values.
// Answers false when nothing was merged or the record was bad. In the second case, fields read
// before the failure may already have changed.
bool TAFileItem::updateFromRecord(std::span<const std::uint8_t> record) {
    TADataCursor c(record);
    try {
        std::uint16_t length = c.readTAUInt2();
        if (length > c.bytesRemaining()) invalid("record longer than its data");
        const std::size_t end = c.position() + length;
        std::uint32_t flags = c.readTAUInt4();
        // A record that names no fields has nothing to merge, and the item keeps its id.
        if (flags == 0) return false;
        std::uint64_t id = c.readTAVariableInt();
        // The id is compared before any field is set, so a record for another item changes
        // nothing. An item with id 7 refuses a record for 9, while one whose id is still 0 takes 9
        // as its own.
        if (uniqueId_ != 0 && id != uniqueId_) {
            VLOG_DEBUG("-[TAFileItem updateFromChunk:] is failing due to an invalid unique id. This is probably an "
                       "internal error...");
            return false;
        }
        uniqueId_ = id;
        readFields(c, flags);
        if (c.position() > end) invalid("fields run past the record's length");
        return true;
    } catch (const TAException& e) {
        VLOG_DEBUG("WARNING: ignoring exception (%@) for (%@) in -[TAFileItem updateFromChunk]. (!todo: dont ignore "
                   "me)",
                   e.reason(), description());
        return false;
    }
}

bool TAFileItem::updateFromChunk(const TAChunk& chunk) { return updateFromRecord(chunk.payload()); }

// Goes through updateFromRecord, so unlike fromCursor it gives no item for a record without flags.
std::shared_ptr<TAFileItem> TAFileItem::itemWithChunk(const TAChunk& chunk) {
    auto item = std::make_shared<TAFileItem>();
    if (!item->updateFromChunk(chunk)) return nullptr;
    return item;
}

// Copies the fields the other item has and leaves the rest alone. The unique id and the cached
// runtime data are not copied, so this item keeps its identity. Null changes nothing.
void TAFileItem::updateFromFileItem(const TAFileItem* s) {
    if (!s) return;
    if (s->hasField(TAField::fileName)) setFileName(s->fileName());
    if (s->hasField(TAField::nodeType)) setNodeType(s->nodeType());
    if (s->hasFileSize()) setFileSize(s->fileSize());
    if (s->hasField(TAField::creationDate)) setCreationDate(s->creationDate());
    if (s->hasField(TAField::modificationDate)) setModificationDate(s->modificationDate());
    if (s->hasField(TAField::macType)) setMacType(s->macType());
    if (s->hasField(TAField::macCreator)) setMacCreator(s->macCreator());
    // The whole text is handed over under either flag, since an item stores one comment text. The
    // cut to the short form is made by shortComments when it is asked for.
    if (s->hasShortComments()) setShortComments(s->comments());
    if (s->hasFullComments()) setFullComments(s->comments());
    if (s->hasItemFlags()) setItemFlags(s->itemFlags());
    if (s->hasField(TAField::alias)) setAlias(s->alias());
    if (s->hasDateUploaded()) setDateUploaded(s->dateUploaded(), s->dateUploadedIsPrior());
    if (s->hasDownloadCount()) setDownloadCount(s->downloadCount());
    if (s->hasSettableFields()) setSettableFields(s->settableFields());
    if (s->hasDisplayName()) setDisplayName(s->displayName());
    if (s->hasField(TAField::owner)) setOwner(s->owner());
    if (s->hasField(TAField::group)) setGroup(s->group());
    if (s->hasField(TAField::perms)) setPermissions(s->permissions());
    if (s->hasField(TAField::invisible)) setInvisible(s->invisible());
    if (s->hasField(TAField::finderFlags)) setFinderFlags(s->finderFlags());
    if (s->hasAliasSymlinkTarget()) setAliasSymlinkTarget(s->aliasSymlinkTarget());
    if (s->hasRemoteIconRef()) setRemoteIconRef(s->remoteIconRef());
}

// ---------------------------------------------------------------------------
// Encoding

std::uint32_t TAFileItem::flags() const { return ownFields_ | TAFileItemFieldsForBaseFields(populatedFields()); }

// Writes the fields named by flags, whether or not the item has them: an absent link target, for
// example, goes out as an empty text. The first two bytes are left at zero and no size is checked,
// so the result is a valid record only once asDataWithFlags has finished it.
Bytes TAFileItem::encode(std::uint32_t flags, std::size_t fullCommentBytes) const {
    Bytes d;
    appendUnsignedShort(d, 0);  // the length, written last
    appendUnsignedLong(d, flags);
    appendTAVariableInt(d, uniqueId_);
    for (std::uint32_t bit : kRecordOrder) {
        if (!(flags & bit)) continue;
        switch (bit) {
        case TAFileItemFieldFileName: appendTASmallString(d, fileName()); break;
        case TAFileItemFieldNodeType: appendUnsignedChar(d, nodeType()); break;
        case TAFileItemFieldFileSize: appendTAVariableInt(d, fileSize()); break;
        case TAFileItemFieldCreationDate: appendTADate(d, creationDate()); break;
        case TAFileItemFieldModificationDate: appendTADate(d, modificationDate()); break;
        case TAFileItemFieldMacType: appendOSType(d, macType()); break;
        case TAFileItemFieldMacCreator: appendOSType(d, macCreator()); break;
        case TAFileItemFieldShortComments: appendTASmallString(d, shortComments().value_or("")); break;
        case TAFileItemFieldFullComments: appendTAString(d, TAUTF8Prefix(comments(), fullCommentBytes, SIZE_MAX)); break;
        case TAFileItemFieldItemFlags: appendUnsignedChar(d, itemFlags()); break;
        case TAFileItemFieldDateUploaded:
            appendTADate(d, dateUploaded_);
            appendUnsignedChar(d, dateUploadedIsPriorToDate_ ? 1 : 0);
            break;
        case TAFileItemFieldDownloadCount: appendTAVariableInt(d, downloadCount_); break;
        case TAFileItemFieldSettableFields:
            // The record has two bytes for this value, so only the low 16 bits travel: 0x12345 is
            // sent as 0x2345.
            appendUnsignedShort(d, static_cast<std::uint16_t>(settableFields_ & 0xFFFF));
            break;
        case TAFileItemFieldDisplayName: appendTASmallString(d, displayName_); break;
        case TAFileItemFieldOwner: appendTASmallString(d, owner()); break;
        case TAFileItemFieldGroup: appendTASmallString(d, group()); break;
        case TAFileItemFieldPerms: appendUnsignedShort(d, permissions()); break;
        case TAFileItemFieldInvisible: appendUnsignedChar(d, invisible() ? 1 : 0); break;
        case TAFileItemFieldAliasSymlinkTarget: appendTAString(d, aliasSymlinkTarget_.value_or("")); break;
        case TAFileItemFieldFinderFlags: appendUnsignedLong(d, finderFlags()); break;
        case TAFileItemFieldRemoteIconRef: appendUnsignedLong(d, remoteIconRef_); break;
        }
    }
    return d;
}

// Makes the finished record, or nothing when the item cannot be described. The text checks cover
// all the texts the item holds, including those flags does not ask for, so a malformed comment
// keeps the item out even when just its name was wanted.
std::optional<Bytes> TAFileItem::asDataWithFlags(std::uint32_t flags) const {
    // The peer reads every text as UTF-8: an item whose name is not cannot be
    // described to it, and a listing leaves it out.
    for (const std::string* text : {&fileName(), &comments(), &displayName_, &owner(), &group()}) {
        if (!isValidUTF8(*text)) {
            VLOG_DEBUG("Leaving out an item whose name or text is not valid UTF-8");
            return std::nullopt;
        }
    }
    if (aliasSymlinkTarget_ && !isValidUTF8(*aliasSymlinkTarget_)) {
        VLOG_DEBUG("Leaving out an item whose name or text is not valid UTF-8");
        return std::nullopt;
    }
    try {
        // The string form holds at most 65535 bytes; the record's limit may cut further.
        std::size_t commentBytes = TAUTF8Prefix(comments(), kTAMaxDataLength, SIZE_MAX).size();
        Bytes d = encode(flags, commentBytes);
        if (d.size() > kMaxRecordLength && (flags & TAFileItemFieldFullComments)) {
            // Cut the full comment by what is too much; the rest still travels.
            std::size_t excess = d.size() - kMaxRecordLength;
            // commentBytes is the exact size written the first time, so taking the excess off it
            // is enough. With 200 comment bytes and a record 10 too long, 190 remain, or slightly
            // fewer if that would split a character. The comparison keeps the unsigned subtraction
            // from wrapping when the excess is larger than the comment.
            commentBytes = commentBytes > excess ? commentBytes - excess : 0;
            d = encode(flags, commentBytes);
        }
        // Other texts are not shortened. If the record is too long without its full comment, or
        // none was asked for, the item gets no record.
        if (d.size() > kMaxRecordLength) return std::nullopt;
        // The length leaves out its own two bytes and goes out high byte first: 302 bytes in all
        // give 300, which is 0x012C, written as 0x01 and 0x2C.
        std::uint16_t length = static_cast<std::uint16_t>(d.size() - 2);
        d[0] = static_cast<std::uint8_t>(length >> 8);
        d[1] = static_cast<std::uint8_t>(length);
        return d;
    } catch (const TAException& e) {
        // A text over its form's limit: this item has no record.
        VLOG_DEBUG("TAFileItem cannot encode %@: %@", fileName(), e.reason());
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------
// Values

std::optional<std::string> TAFileItem::shortComments() const {
    // Tells an unknown comment from an empty one. A populated but empty comment gives an empty
    // string, and nothing is returned when the field is unset and there is no text.
    if (!hasField(TAField::comments) && comments().empty()) return std::nullopt;
    return TAUTF8Prefix(comments(), kMaxShortCommentBytes, kMaxShortCommentCharacters);
}

// Short and full comments share one stored text, and the bit records in which form it is to be
// sent. The text is not cut here.
void TAFileItem::setShortComments(std::string comments) {
    setComments(std::move(comments));
    ownFields_ |= TAFileItemFieldShortComments;
}

// Replaces the text the short form is taken from as well. A short-comment bit set earlier stays,
// so a record may then carry both forms.
void TAFileItem::setFullComments(std::string comments) {
    setComments(std::move(comments));
    ownFields_ |= TAFileItemFieldFullComments;
}

// Put together at each call from two sources: locked, alias and symlink are base fields, while the
// other three are members of this class.
std::uint8_t TAFileItem::itemFlags() const {
    std::uint8_t f = 0;
    if (locked()) f |= kLockedFlag;
    if (alias()) f |= kAliasFlag;
    if (uploadFolder_) f |= kUploadFolderFlag;
    if (beingUploaded_) f |= kBeingUploadedFlag;
    if (serverCantRead_) f |= kServerCantReadFlag;
    if (symlink()) f |= kSymlinkFlag;
    return f;
}

// Assigns all six states, so a bit that is clear turns its state off and does not leave it as it
// was. The setters also mark the byte as populated and drop the cached kind and composited icons.
void TAFileItem::setItemFlags(std::uint8_t f) {
    setLocked(f & kLockedFlag);
    setAlias(f & kAliasFlag);
    setUploadFolder(f & kUploadFolderFlag);
    setBeingUploaded(f & kBeingUploadedFlag);
    setServerCantRead(f & kServerCantReadFlag);
    setSymlink(f & kSymlinkFlag);
}

// Hides the base setter in order to drop the cached kind and composited icons. No bit is added to
// ownFields_ because flags derives the item-flag byte from the populated base field. setAlias and
// setSymlink work the same way.
void TAFileItem::setLocked(bool v) {
    invalidateCachedRuntimeInfo();
    TABaseFileInfo::setLocked(v);
}

void TAFileItem::setAlias(bool v) {
    invalidateCachedRuntimeInfo();
    TABaseFileInfo::setAlias(v);
}

void TAFileItem::setSymlink(bool v) {
    invalidateCachedRuntimeInfo();
    TABaseFileInfo::setSymlink(v);
}

// Sets the record bit here as well as the base field, so flags reports it whatever the conversion
// of the base fields yields.
void TAFileItem::setFinderFlags(std::uint32_t flags) {
    ownFields_ |= TAFileItemFieldFinderFlags;
    TABaseFileInfo::setFinderFlags(flags);
}

// No base field stands for this state, so the item-flag bit has to be recorded here or flags would
// miss it. It is set for false too: a state known to be off is still known. The two setters below
// follow the same rule.
void TAFileItem::setUploadFolder(bool v) {
    ownFields_ |= TAFileItemFieldItemFlags;
    invalidateCachedRuntimeInfo();
    uploadFolder_ = v;
}

void TAFileItem::setBeingUploaded(bool v) {
    ownFields_ |= TAFileItemFieldItemFlags;
    invalidateCachedRuntimeInfo();
    beingUploaded_ = v;
}

void TAFileItem::setServerCantRead(bool v) {
    ownFields_ |= TAFileItemFieldItemFlags;
    invalidateCachedRuntimeInfo();
    serverCantRead_ = v;
}

// The field counts as populated even without a date. Date and prior mark are set together because
// the record carries them as one field.
void TAFileItem::setDateUploaded(std::optional<TADate> date, bool isPrior) {
    ownFields_ |= TAFileItemFieldDateUploaded;
    dateUploaded_ = date;
    dateUploadedIsPriorToDate_ = isPrior;
}

void TAFileItem::setDownloadCount(std::uint64_t count) {
    ownFields_ |= TAFileItemFieldDownloadCount;
    downloadCount_ = count;
}

void TAFileItem::setSettableFields(std::uint32_t fields) {
    ownFields_ |= TAFileItemFieldSettableFields;
    settableFields_ = fields;
}

void TAFileItem::setDisplayName(std::string name) {
    ownFields_ |= TAFileItemFieldDisplayName;
    displayName_ = std::move(name);
}

// Sets the bit with or without a target, so an item can say that its target was looked for and
// there is none.
void TAFileItem::setAliasSymlinkTarget(std::optional<std::string> target) {
    ownFields_ |= TAFileItemFieldAliasSymlinkTarget;
    aliasSymlinkTarget_ = std::move(target);
}

void TAFileItem::setRemoteIconRef(std::uint32_t ref) {
    ownFields_ |= TAFileItemFieldRemoteIconRef;
    remoteIconRef_ = ref;
}

// Marks the target as known but absent: the bit is set with no value behind it, and encode writes
// an empty text.
void TAFileItem::setIsInvalidAliasOrSymbolicLink(bool) { setAliasSymlinkTarget(std::nullopt); }

// ---------------------------------------------------------------------------
// Cached runtime data

TAFileItem::RuntimeExtras& TAFileItem::extras() {
    // Made on the first write, so items that cache no icon or path carry just a null pointer. The
    // callers hold runtimeDataLock_ already; a new caller must do so too.
    if (!extras_) extras_ = std::make_unique<RuntimeExtras>();
    return *extras_;
}

// Drops what is derived from the item's state: the kind and the two composited icons. The actual
// remote icons and the paths stay. Several setters call this while holding the lock, so
// runtimeDataLock_ must remain a mutex that one thread can take more than once.
void TAFileItem::invalidateCachedRuntimeInfo() {
    std::lock_guard lock(runtimeDataLock_);
    cachedKindString_.reset();
    if (!extras_) return;
    extras_->smallCompositedIcon.reset();
    extras_->largeCompositedIcon.reset();
}

void TAFileItem::setCachedSmallActualRemoteIcon(Image icon) {
    std::lock_guard lock(runtimeDataLock_);
    extras().smallActualRemoteIcon = std::move(icon);
    // A composited icon made before this one arrived would be out of date, so it is dropped in the
    // same locked section. No other thread can see the new icon beside the old composite.
    invalidateCachedRuntimeInfo();
}

void TAFileItem::setCachedLargeActualRemoteIcon(Image icon) {
    std::lock_guard lock(runtimeDataLock_);
    extras().largeActualRemoteIcon = std::move(icon);
    invalidateCachedRuntimeInfo();
}

void TAFileItem::setCachedResolvedPath(std::string path) {
    std::lock_guard lock(runtimeDataLock_);
    extras().resolvedPath = std::move(path);
    invalidateCachedRuntimeInfo();
}

void TAFileItem::setCachedFullPath(std::string path) {
    std::lock_guard lock(runtimeDataLock_);
    extras().fullPath = std::move(path);
    invalidateCachedRuntimeInfo();
}

// Reads without creating the extras, so asking an item for an icon it lacks costs no memory. Null
// means none is cached.
TAFileItem::Image TAFileItem::cachedSmallActualRemoteIcon() const {
    std::lock_guard lock(runtimeDataLock_);
    return extras_ ? extras_->smallActualRemoteIcon : nullptr;
}

TAFileItem::Image TAFileItem::cachedLargeActualRemoteIcon() const {
    std::lock_guard lock(runtimeDataLock_);
    return extras_ ? extras_->largeActualRemoteIcon : nullptr;
}

// An empty string means no path is cached, whether the extras are missing or the path in them was
// not set.
std::string TAFileItem::cachedResolvedPath() const {
    std::lock_guard lock(runtimeDataLock_);
    return extras_ ? extras_->resolvedPath : std::string();
}

// The key is good for the name it was stored under. Comparing the hash of the current name with
// the stored one makes a renamed item answer nothing, so a rename need not clear the key.
std::optional<std::string> TAFileItem::cachedNameSortKey() const {
    std::lock_guard lock(runtimeDataLock_);
    if (!hasNameSortKey_ || nameOfSortKey_ != std::hash<std::string>{}(fileName())) return std::nullopt;
    return cachedNameSortKey_;
}

void TAFileItem::setCachedNameSortKey(std::string key) {
    std::lock_guard lock(runtimeDataLock_);
    cachedNameSortKey_ = std::move(key);
    // The hash is taken from the name the item has now, so the key must have been made from that
    // same name. Set a new name first, then its key.
    nameOfSortKey_ = std::hash<std::string>{}(fileName());
    hasNameSortKey_ = true;
}

std::string TAFileItem::cachedFullPath() const {
    std::lock_guard lock(runtimeDataLock_);
    return extras_ ? extras_->fullPath : std::string();
}

std::optional<std::string> TAFileItem::cachedKindString() const {
    std::lock_guard lock(runtimeDataLock_);
    return cachedKindString_;
}

// Must not call invalidateCachedRuntimeInfo as the path setters do: that would erase the kind just
// stored. Passing nothing clears it.
void TAFileItem::setCachedKindString(std::optional<std::string> kind) {
    std::lock_guard lock(runtimeDataLock_);
    cachedKindString_ = std::move(kind);
}

TAFileItem::Image TAFileItem::cachedSmallCompositedRuntimeIcon() const {
    std::lock_guard lock(runtimeDataLock_);
    return extras_ ? extras_->smallCompositedIcon : nullptr;
}

// Stores the icon without invalidating, since invalidation would drop this very icon. The setter
// for the large one holds to the same rule.
void TAFileItem::setCachedSmallCompositedRuntimeIcon(Image icon) {
    std::lock_guard lock(runtimeDataLock_);
    extras().smallCompositedIcon = std::move(icon);
}

TAFileItem::Image TAFileItem::cachedLargeCompositedRuntimeIcon() const {
    std::lock_guard lock(runtimeDataLock_);
    return extras_ ? extras_->largeCompositedIcon : nullptr;
}

void TAFileItem::setCachedLargeCompositedRuntimeIcon(Image icon) {
    std::lock_guard lock(runtimeDataLock_);
    extras().largeCompositedIcon = std::move(icon);
}

// The flags are worked out at the time of the call and printed in decimal: an item with just a
// file name shows 2147483648, which is 0x80000000.
std::string TAFileItem::description() const {
    return qsFormat("{%@ @ %p: flags: %u uniqueId: %llu name: %@ nodeType: %@}", std::string("TAFileItem"),
                    static_cast<const void*>(this), flags(), static_cast<unsigned long long>(uniqueId_), fileName(),
                    TANodeTypeName(nodeType()));
}
