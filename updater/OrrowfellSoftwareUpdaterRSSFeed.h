// An RSS feed read into plain dictionaries: the channel's header and one
// dictionary per item, in document order (feeds list the newest first).
// Reads RSS 2.0 ("rss" with a "channel") and RSS 1.0 ("rdf:RDF", items
// beside the channel). Element and attribute names are kept with their
// namespace prefixes as written; a leading "rss:" is dropped from element
// names.
//
// The feed comes from the network, so the reader is strict: it is XML with
// namespaces, and a document type that declares entities is refused before
// any is expanded (an entity bomb never grows), and so is a document nested
// deeper than a feed ever is. Entity references the
// reader leaves unresolved are translated as the feed format expects.
//
// Made and read on one thread; not shared. Failures raise TAException with
// the names "RSSParseFailed", "RSSCreateHeaderDictionaryFailed" and
// "RSSCreateItemsArrayFailed".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PlistValue.h"
#include "foundation/QSBytes.h"

class OrrowfellSoftwareUpdaterRSSFeed {
public:
    // Feeds larger than this are refused unread: a release feed is small.
    static constexpr std::size_t kMaximumFeedBytes = 4 * 1024 * 1024;

    OrrowfellSoftwareUpdaterRSSFeed(const Bytes& data, bool normalize);
    OrrowfellSoftwareUpdaterRSSFeed(const std::string& title, const std::string& description);

    const PlistDictionary& headerItems() const { return headerItems_; }
    const std::vector<PlistDictionary>& newsItems() const { return newsItems_; }
    // The "version" attribute of "rss", "rdf" for RSS 1.0, "synthetic".
    const std::string& version() const { return version_; }

    // The item clean-up done when reading with `normalize`.
    static void normalizeRSSItem(PlistDictionary& item);

private:
    PlistDictionary headerItems_;
    std::vector<PlistDictionary> newsItems_;
    std::string version_;
    bool flRdf_ = false;
    bool normalize_ = false;
};

// The text helpers of feed items.
std::string OrrowfellSoftwareUpdaterRSSFeed_trimWhiteSpace(const std::string& text);
std::string OrrowfellSoftwareUpdaterRSSFeed_ellipsizeAfterNWords(const std::string& text, std::size_t n);
bool OrrowfellSoftwareUpdaterRSSFeed_stringIsEmpty(const std::optional<std::string>& text);
std::string OrrowfellSoftwareUpdaterRSSFeed_stripHTML(const std::string& text);

// The newest release as the updater reads it from item 0.
struct OrrowfellUpdateItem {
    std::string downloadURL;     // the enclosure's "url"
    std::string releaseNotes;    // the item's description (HTML)
    std::string releaseDate;     // "pubDate" as written
    std::string length;          // the enclosure's "length" as written
    PlistDictionary enclosure;   // every attribute of the enclosure
};

// Item 0 with its required fields, else TAException "RSSInvalidItem" with
// the text the user is shown.
OrrowfellUpdateItem OrrowfellUpdateItemFromFeed(const OrrowfellSoftwareUpdaterRSSFeed& feed);

// The offered version: "orrowfell:version", else the update framework's
// "sparkle:version", else taken from the download address; empty when none.
std::string OrrowfellRemoteVersionFromEnclosure(const PlistDictionary& enclosure, const std::string& downloadURL,
                                                const std::string& applicationDisplayName);
