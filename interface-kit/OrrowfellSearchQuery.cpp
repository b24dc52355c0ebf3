/*
 * Searches local files on a worker thread and delivers the results to the main thread in batches.
 * setPredicates packs the predicate and folders into a Run, start hands that Run to a worker, and
 * performSearchInSubthread walks the folders, turns paths into result items and has the
 * notifications posted. The Run is what query and worker share: cancelled asks the walk to stop,
 * owner leads back to the query until that is destroyed, and ended says the worker is done. A
 * query can be started once, after setPredicates; a second start raises.
 */
#include "interface-kit/OrrowfellSearchQuery.h"

#include <fcntl.h>

#include <thread>

#include <QDateTime>
#include <QDir>

#include "foundation/QSFormat.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSWorkerThread.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform-services/search/SearchWalk.h"

namespace {

// Only the first value counts, and anything but a date gives nothing. The seconds count from the
// predicates' reference date, so the offset moves them to the clock's epoch before the cast.
std::optional<QSDate> dateOf(const std::vector<TAPredicateValue>& values) {
    if (values.empty()) return std::nullopt;
    auto d = std::get_if<TAPredicateDate>(&values.front());
    if (!d) return std::nullopt;
    auto seconds = std::chrono::duration<double>(d->secondsSinceReferenceDate + kTAPredicateReferenceDateOffset);
    return QSDate(std::chrono::duration_cast<QSDate::duration>(seconds));
}

std::optional<std::string> textOf(const std::vector<TAPredicateValue>& values) {
    if (values.empty()) return std::nullopt;
    auto s = std::get_if<std::string>(&values.front());
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

// A local item as the walk sees it, named by its last path component.
class LocalItemMetadata : public TAPredicateAttributeSource {
public:
    // "/a/b.txt" is named "b.txt"; a path that ends in a slash, such as "/", or has none is its
    // own name.
    explicit LocalItemMetadata(const std::string& path) : path_(path) {
        // With AT_FDCWD a relative path is resolved from the working directory and an absolute one
        // as it stands, so the full path can serve as the entry's name.
        entry_.folderFd = AT_FDCWD;
        entry_.name = path_;
        auto slash = path_.find_last_of('/');
        name_ = slash == std::string::npos || slash + 1 == path_.size() ? path_ : path_.substr(slash + 1);
    }
    std::vector<TAPredicateValue> valuesForKeyPath(const std::string& keyPath) const override {
        if (keyPath == "kMDItemPath") return {path_};
        if (keyPath == "kMDItemFSName" || keyPath == "kMDItemDisplayName") return {name_};
        return attributes_.valuesForKeyPath(keyPath);
    }

private:
    std::string path_, name_;
    // Must stay declared before attributes_, which is initialised from it; members are initialised
    // in declaration order.
    tamo::files::WalkEntry entry_;
    tamo::search::ItemAttributes attributes_{entry_};
};

// Local time with the year first and padded fields, so comparing the texts compares the times to
// the minute. No date gives an empty string.
QString qtDate(const std::optional<QSDate>& d) {
    if (!d) return {};
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d->time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString("yyyy-MM-dd HH:mm");
}

}  // namespace

// Result items.

void OrrowfellSearchResultItem::readMetadataItem(const TAPredicateAttributeSource& metadata) {
    // The display name is preferred and the file system name is the fallback; with neither, the
    // name is cleared.
    auto name = textOf(metadata.valuesForKeyPath("kMDItemDisplayName"));
    if (!name) name = textOf(metadata.valuesForKeyPath("kMDItemFSName"));
    setName(name);
    posixPath = textOf(metadata.valuesForKeyPath("kMDItemPath")).value_or("");
    kind = textOf(metadata.valuesForKeyPath("kMDItemKind")).value_or("");
    dateModified = dateOf(metadata.valuesForKeyPath("kMDItemFSContentChangeDate"));
    dateCreated = dateOf(metadata.valuesForKeyPath("kMDItemFSCreationDate"));
    dateLastOpened = dateOf(metadata.valuesForKeyPath("kMDItemLastUsedDate"));
    auto sizes = metadata.valuesForKeyPath("kMDItemFSSize");
    // Cleared first in case the item is read again. A size that is missing, negative or not an
    // integer stays unset, which differs from a size of 0.
    size.reset();
    if (!sizes.empty())
        if (auto n = std::get_if<std::int64_t>(&sizes.front()); n && *n >= 0) size = std::uint64_t(*n);
}

void OrrowfellSearchResultItem::readLocalItem(const std::string& path) { readMetadataItem(LocalItemMetadata(path)); }

// A missing name or size and an unknown key give an invalid variant, but a missing date gives an
// empty string. The size stays a number, so 9 compares below 10.
QVariant OrrowfellSearchResultItem::valueForKey(const std::string& key) const {
    if (key == "name") return name() ? QVariant(QString::fromStdString(*name())) : QVariant();
    if (key == "kind") return QString::fromStdString(kind);
    if (key == "size") return size ? QVariant(qulonglong(*size)) : QVariant();
    if (key == "dateModified") return qtDate(dateModified);
    if (key == "dateCreated") return qtDate(dateCreated);
    if (key == "dateLastOpened") return qtDate(dateLastOpened);
    if (key == "posixPath") return QString::fromStdString(posixPath);
    if (key == "hostAddress") return QString::fromStdString(hostAddress);
    return {};
}

std::string OrrowfellSearchResultItem::description() const {
    return qsFormat("name: %s\nicon: %p\nidentifier: %s\nposixPath: %s\nhostAddress: %s\nkind: %s\n"
                    "dateModified: %@\ndateCreated: %@\ndateLastOpened: %@\nsize: %@",
                    name().value_or("(null)"), static_cast<const void*>(&icon()), identifier().value_or("(null)"),
                    posixPath, hostAddress, kind, qtDate(dateModified).toStdString(),
                    qtDate(dateCreated).toStdString(), qtDate(dateLastOpened).toStdString(),
                    size ? std::to_string(*size) : std::string("(null)"));
}

// The abstract query.

void OrrowfellSearchQuery::setPredicates(const std::vector<TAPredicate::Ptr>&, const std::vector<std::string>&) {
    VLOG_DEBUG("-[OrrowfellSearchQuery setPredicates:scopes:] is a noop. Subclasses normally should override.");
}

void OrrowfellSearchQuery::start() {
    VLOG_DEBUG("-[OrrowfellSearchQuery start] is a noop. Subclasses normally should override.");
}

void OrrowfellSearchQuery::stop() { VLOG_DEBUG("-[OrrowfellSearchQuery stop] is a noop. Subclasses normally should override."); }

// The query goes along as the sender, so observers can tell one search from another.
void OrrowfellSearchQuery::postNotificationName(const char* name) const {
    QSNotificationCenter::defaultCenter().postNotificationName(name, this);
}

std::string OrrowfellSearchQuery::description() const {
    return qsFormat("<%s: %p>", className(), static_cast<const void*>(this));
}

// The local query.

QSSpotlightQuery::~QSSpotlightQuery() {
    stop();
    // A walk still running ends on its own, telling no one.
    if (lastStarted_) lastStarted_->owner = nullptr;
}

TAPredicate::Ptr QSSpotlightQuery::queryPredicate(const std::vector<TAPredicate::Ptr>& predicates) {
    static const TAPredicate::Ptr exclusion = TAPredicate::predicateWithFormat(kExclusionFormat);
    // One predicate A gives A AND the exclusion; A and B give (A AND B) AND the exclusion.
    TAPredicate::Ptr p = predicates.size() == 1 ? predicates.front()
                                                : TAPredicate::andPredicateWithSubpredicates(predicates);
    return TAPredicate::andPredicateWithSubpredicates({p, exclusion});
}

// Order is kept and overlaps are not merged: computer and home scopes together give both "/" and
// the home folder.
std::vector<std::string> QSSpotlightQuery::scopeFolders(const std::vector<std::string>& scopes) {
    std::vector<std::string> folders;
    for (const auto& scope : scopes) {
        if (scope == NSMetadataQueryLocalComputerScope) {
            folders.push_back("/");
        } else if (scope == NSMetadataQueryUserHomeScope) {
            folders.push_back(QDir::homePath().toStdString());
        } else {
            folders.push_back(scope);
        }
    }
    return folders;
}

// The caller gets shared ownership, so the Run stays valid even if setQuery replaces it at once.
// The lock covers the pointer, not the Run's contents.
std::shared_ptr<QSSpotlightQuery::Run> QSSpotlightQuery::query() const {
    std::lock_guard guard(lock_);
    return query_;
}

void QSSpotlightQuery::setQuery(std::shared_ptr<Run> run) {
    std::lock_guard guard(lock_);
    query_ = std::move(run);
}

void QSSpotlightQuery::setPredicates(const std::vector<TAPredicate::Ptr>& predicates,
                                     const std::vector<std::string>& scopes) {
    // The earlier Run is cancelled before the results are emptied, so a late batch of it is not
    // added to the new list.
    stop();
    predicate_ = queryPredicate(predicates);
    scopes_ = scopes;
    results_.clear();
    indexOfLastResultItemSent_ = 0;
    auto run = std::make_shared<Run>();
    run->predicate = predicate_;
    run->scopes = scopeFolders(scopes);
    setQuery(std::move(run));
}

// The flag is raised before the pointer is dropped. A walk in progress ends later and then posts
// the stop notification; a repeated call finds no Run and changes nothing.
void QSSpotlightQuery::stop() {
    if (auto run = query()) run->cancelled = true;
    setQuery(nullptr);
}

// Also false before any start, so false does not mean that a worker is running.
bool QSSpotlightQuery::workerHasEnded() const { return lastStarted_ && lastStarted_->ended; }

void QSSpotlightQuery::start() {
    if (isUsed_) TA_RAISE("Illegal attempt to re-use %@", description());
    // Set before the check below, so a query stopped before its start is used up as well.
    isUsed_ = true;
    auto run = query();
    if (!run) return;  // stopped before it started
    run->owner = this;
    // Kept apart from query_, which stop() empties: workerHasEnded and the destructor still need
    // the Run after that.
    lastStarted_ = run;
    // A search that stops on an exception still ends, so the window stops waiting.
    QSWorkerThread::detach(
        "local search", [run] { performSearchInSubthread(run); },
        [run](const std::string&) {
            run->ended = true;
            // Not waited for, so the Run is captured by value; owner is tested when the block
            // runs, as the query may be gone by then.
            QSMainThread::perform([run] {
                if (run->owner) run->owner->postNotificationName(OrrowfellSearchQueryDidStopNotification);
            });
        });
}

void QSSpotlightQuery::addNewSearchResults(const OrrowfellSearchResultItem::Batch& batch) {
    if (batch.empty()) return;
    // Appended before posting, so observers find the batch in the results. With 30 items held and
    // 20 new, the index becomes 50.
    results_.insert(results_.end(), batch.begin(), batch.end());
    indexOfLastResultItemSent_ = results_.size();
    QSNotificationCenter::defaultCenter().postNotificationName(QSSpotlightQueryDidFindNewResultItemsNotification, this,
                                                               {{QSSpotlightQueryNewResultItemsKey, batch}});
}

void QSSpotlightQuery::performSearchInSubthread(std::shared_ptr<Run> run) {
    // Everything the interface sees happens on the main thread, and waits
    // for it, so observers see each batch before the notification after it.
    auto onMain = [&run](const std::function<void(QSSpotlightQuery&)>& fn) {
        // owner is tested on the main thread, right before use. Waiting also keeps the locals
        // captured by reference alive.
        QSMainThread::performAndWait([&] {
            if (run->owner) fn(*run->owner);
        });
    };
    onMain([](QSSpotlightQuery& q) { q.postNotificationName(OrrowfellSearchQueryDidStartNotification); });

    tamo::search::SearchOptions options;
    // Points into the Run, which this function's own shared pointer keeps alive for the whole
    // walk.
    options.cancelled = &run->cancelled;
    options.batchInterval = std::chrono::milliseconds(500);
    std::size_t found = 0;
    auto result = tamo::search::searchTree(
        *run->predicate, run->scopes,
        [&](std::vector<std::string>& paths) {
            OrrowfellSearchResultItem::Batch batch;
            batch.reserve(paths.size());
            for (const auto& path : paths) {
                // Items are filled here on the worker, so reading attributes does not hold up the
                // interface.
                auto item = OrrowfellSearchResultItem::item();
                item->readLocalItem(path);
                batch.push_back(std::move(item));
            }
            found += batch.size();
            VLOG_DEBUG("ending collection with index %d", static_cast<int>(found));
            onMain([&](QSSpotlightQuery& q) {
                // Tested again on the main thread: a batch collected before a stop is dropped if
                // its turn comes after it.
                if (run->cancelled) return;
                q.addNewSearchResults(batch);
                q.postNotificationName(OrrowfellSearchQueryDidUpdateNotification);
            });
        },
        options);
    VLOG_DEBUG("startQuery for %@: %@", std::string("local search"), std::string(result.ok() ? "YES" : "NO"));
    // The cancel flag alone decides between stop and finish; the walk's own result is only logged.
    if (run->cancelled) {
        VLOG_DEBUG("the query has changed. the old query will be stopped and discarded.");
        onMain([](QSSpotlightQuery& q) { q.postNotificationName(OrrowfellSearchQueryDidStopNotification); });
    } else {
        onMain([](QSSpotlightQuery& q) { q.postNotificationName(OrrowfellSearchQueryDidFinishNotification); });
    }
    // Set after the last notification has been delivered, so an observer handling it still sees
    // workerHasEnded() as false.
    run->ended = true;
}
