// Search queries and their result items. OrrowfellSearchQuery is the
// abstract query: a result list and four lifecycle notifications.
// QSSpotlightQuery is the local one: the core's directory walk evaluates
// the predicate tree on a worker thread of its own and hands its results to
// the main thread in batches. Each result is an OrrowfellSearchResultItem,
// a tree node the results view shows.
//
// Notifications go to the default notification centre with the query as
// object, always on the main thread. `results` changes only on the main
// thread; a batch is appended before the notification that follows it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QVariant>

#include "foundation/QSDateAdditions.h"
#include "foundation/QSTreeNode.h"
#include "platform-services/search/TAPredicate.h"

inline constexpr const char* OrrowfellSearchQueryDidStartNotification = "OrrowfellSearchQueryDidStartNotification";
inline constexpr const char* OrrowfellSearchQueryDidUpdateNotification = "OrrowfellSearchQueryDidUpdateNotification";
inline constexpr const char* OrrowfellSearchQueryDidFinishNotification = "OrrowfellSearchQueryDidFinishNotification";
inline constexpr const char* OrrowfellSearchQueryDidStopNotification = "OrrowfellSearchQueryDidStopNotification";
inline constexpr const char* QSSpotlightQueryDidFindNewResultItemsNotification =
    "QSSpotlightQueryDidFindNewResultItemsNotification";
// User-info key of that notification: the batch (OrrowfellSearchResultItem::Batch).
inline constexpr const char* QSSpotlightQueryNewResultItemsKey = "QSSpotlightQueryNewResultItemsKey";

// The scopes of the scope pop-up: the whole computer and the user's home;
// any other scope is a folder path.
inline constexpr const char* NSMetadataQueryLocalComputerScope = "NSMetadataQueryLocalComputerScope";
inline constexpr const char* NSMetadataQueryUserHomeScope = "NSMetadataQueryUserHomeScope";

class OrrowfellSearchResultItem : public QSTreeNode {
public:
    using Ptr = std::shared_ptr<OrrowfellSearchResultItem>;
    using Batch = std::vector<Ptr>;

    OrrowfellSearchResultItem() = default;
    static Ptr item() { return std::make_shared<OrrowfellSearchResultItem>(); }

    // Fills the item from an item's metadata (missing attributes stay nil);
    // the name is the display name, else the file-system name.
    void readMetadataItem(const TAPredicateAttributeSource& metadata);
    // Reads the local item at `path` as the walk answers its attributes.
    void readLocalItem(const std::string& path);

    std::string posixPath;
    std::string kind;
    std::optional<QSDate> dateModified, dateCreated, dateLastOpened;
    std::optional<std::uint64_t> size;
    std::string hostAddress;  // not set by the local query

    // The value shown in the column of that key (name, kind, size, the
    // three dates, posixPath, hostAddress); an invalid variant for none.
    QVariant valueForKey(const std::string& key) const;
    std::string description() const;
};

class OrrowfellSearchQuery {
public:
    template <typename Q>
    static std::shared_ptr<Q> queryWithPredicates(const std::vector<TAPredicate::Ptr>& predicates,
                                                  const std::vector<std::string>& scopes) {
        auto q = std::make_shared<Q>();
        q->setPredicates(predicates, scopes);
        return q;
    }
    virtual ~OrrowfellSearchQuery() = default;

    virtual void setPredicates(const std::vector<TAPredicate::Ptr>& predicates, const std::vector<std::string>& scopes);
    virtual void start();
    virtual void stop();

    const OrrowfellSearchResultItem::Batch& results() const { return results_; }
    // Posts the notification with the query as object (main thread).
    void postNotificationName(const char* name) const;
    virtual const char* className() const { return "OrrowfellSearchQuery"; }
    std::string description() const;

protected:
    OrrowfellSearchResultItem::Batch results_;  // main thread only
};

class QSSpotlightQuery : public OrrowfellSearchQuery {
public:
    // Mail, address cards and calendar bookmarks are never results.
    static constexpr const char* kExclusionFormat =
        "(kMDItemContentType != 'com.apple.mail.emlx') && (kMDItemContentType != 'public.vcard') && "
        "(kMDItemContentType != 'com.apple.ical.bookmark' ) && (kMDItemContentType != 'com.apple.ical.bookmark.todo' )";

    QSSpotlightQuery() = default;
    ~QSSpotlightQuery() override;
    const char* className() const override { return "QSSpotlightQuery"; }

    // The predicates' AND (the only one alone), ANDed with the exclusion.
    static TAPredicate::Ptr queryPredicate(const std::vector<TAPredicate::Ptr>& predicates);
    // Scope names to the folders searched.
    static std::vector<std::string> scopeFolders(const std::vector<std::string>& scopes);

    void setPredicates(const std::vector<TAPredicate::Ptr>& predicates, const std::vector<std::string>& scopes) override;
    // Raises on a second start: a new search makes a new query.
    void start() override;
    // The worker notices within one item and posts the stop notification.
    void stop() override;

    TAPredicate::Ptr predicate() const { return predicate_; }
    bool isUsed() const { return isUsed_; }
    // The worker has ended (after its last notification).
    bool workerHasEnded() const;

    // Main thread: append a batch and announce it.
    void addNewSearchResults(const OrrowfellSearchResultItem::Batch& batch);

    // A running walk, shared with its worker thread.
    struct Run {
        std::atomic<bool> cancelled{false};
        std::atomic<bool> ended{false};
        QSSpotlightQuery* owner = nullptr;  // main thread only; cleared when the query goes
        TAPredicate::Ptr predicate;
        std::vector<std::string> scopes;
    };

private:
    static void performSearchInSubthread(std::shared_ptr<Run> run);
    std::shared_ptr<Run> query() const;
    void setQuery(std::shared_ptr<Run> run);

    TAPredicate::Ptr predicate_;
    std::vector<std::string> scopes_;
    bool isUsed_ = false;
    std::shared_ptr<Run> lastStarted_;  // main thread only
    mutable std::mutex lock_;
    std::shared_ptr<Run> query_;  // guarded by lock_: the run not yet stopped
    std::size_t indexOfLastResultItemSent_ = 0;  // main thread only
};
