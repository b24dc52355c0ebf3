/*
 * Feeds written as string literals are parsed and the resulting dictionaries compared with what
 * the updater relies on. A document goes through the feed's constructor, which yields a version,
 * header items and news items with normalized texts; OrrowfellUpdateItemFromFeed() then picks out
 * the update, and OrrowfellRemoteVersionFromEnclosure() finds its version. Failures at either step
 * are exceptions told apart by name. The tests share no state.
 */
#include <gtest/gtest.h>

#include "foundation/QSException.h"
#include "updater/OrrowfellSoftwareUpdaterRSSFeed.h"

namespace {

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The marker keeps a missing key apart from an empty value: comparing with "" passes only if the
// key is there.
std::string str(const PlistDictionary& d, const std::string& key) {
    auto it = d.find(key);
    return it != d.end() && it->second.isString() ? *it->second.asString() : "<absent>";
}

// Declares the "orrowfell" and "rss" prefixes, so that bodies using them are well-formed for a
// parser that handles namespaces.
std::string rss(const std::string& channelBody) {
    return "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" xmlns:orrowfell=\"http://orrowfell.example/ns\" "
           "xmlns:rss=\"http://purl.org/rss/2.0/\">\n<channel>\n" +
           channelBody + "\n</channel>\n</rss>\n";
}

TEST(OrrowfellSoftwareUpdaterRSSFeed, ReadsHeaderAndItemsInDocumentOrder) {
    OrrowfellSoftwareUpdaterRSSFeed feed(
        bytes(rss("<title>Tamo</title><image><url>http://x/i.png</url></image>"
                  "<item><rss:title>Two</rss:title><pubDate>Tue</pubDate></item>"
                  "<ttl>60</ttl>"
                  "<item><title>One</title></item>")),
        true);
    EXPECT_EQ(feed.version(), "2.0");
    ASSERT_EQ(feed.newsItems().size(), 2u);
    EXPECT_EQ(str(feed.newsItems()[0], "title"), "Two");  // "rss:" dropped
    EXPECT_EQ(str(feed.newsItems()[1], "title"), "One");
    EXPECT_EQ(str(feed.headerItems(), "title"), "Tamo");
    // A nested element is stored under the joined names, so <image><url> becomes "imageurl".
    EXPECT_EQ(str(feed.headerItems(), "imageurl"), "http://x/i.png");
    EXPECT_EQ(feed.headerItems().count("ttl"), 0u);  // the header stops at the first item
}

// What an item lacks is filled in from what it has: a title from the description, a description
// from the title, a link from the first anchor in the description. The empty item ends up with
// "Untitled" and empty strings, not with missing keys.
TEST(OrrowfellSoftwareUpdaterRSSFeed, NormalizesTitlesDescriptionsAndLinks) {
    OrrowfellSoftwareUpdaterRSSFeed feed(
        bytes(rss("<item><description>&lt;p&gt;New&lt;/p&gt;</description></item>"
                  "<item></item>"
                  "<item><title>one two three four five six seven eight nine tenthwordislong</title></item>"
                  "<item><title>Caf&amp;eacute; time</title></item>"
                  "<item><description> see &lt;a href=\"https://x/notes\"&gt;notes&lt;/a&gt; </description></item>")),
        true);
    const auto& items = feed.newsItems();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(str(items[0], "description"), "<p>New</p>");
    EXPECT_EQ(str(items[0], "title"), "New");
    // The converted title is stored when it differs from the title, and "New" has nothing to
    // convert.
    EXPECT_EQ(items[0].count("convertedTitle"), 0u);
    EXPECT_EQ(str(items[1], "title"), "Untitled");
    EXPECT_EQ(str(items[1], "description"), "");
    EXPECT_EQ(str(items[1], "link"), "");
    EXPECT_EQ(str(items[2], "description"), "one two three four five six seven eight nine tenthwordislong");
    // The title has ten words. The description receives all of them and the title keeps the first
    // seven, followed by dots.
    EXPECT_EQ(str(items[2], "title"), "one two three four five six seven...");
    // XML parsing turns "&amp;eacute;" into "&eacute;", which the title keeps; the second
    // decoding, to the letter itself, goes into convertedTitle.
    EXPECT_EQ(str(items[3], "title"), "Caf&eacute; time");
    EXPECT_EQ(str(items[3], "convertedTitle"), "Caf\u00e9 time");
    EXPECT_EQ(str(items[4], "link"), "https://x/notes");
}

TEST(OrrowfellSoftwareUpdaterRSSFeed, TextHelpers) {
    EXPECT_EQ(OrrowfellSoftwareUpdaterRSSFeed_stripHTML("a<b>c</b>d"), "a c d");
    // The helper cuts and adds no dots, so the dots in a shortened title are put there by its
    // caller.
    EXPECT_EQ(OrrowfellSoftwareUpdaterRSSFeed_ellipsizeAfterNWords("a b c d", 2), "a b");
    EXPECT_TRUE(OrrowfellSoftwareUpdaterRSSFeed_stringIsEmpty(std::nullopt));
    EXPECT_TRUE(OrrowfellSoftwareUpdaterRSSFeed_stringIsEmpty(std::string(" \n\t")));
    EXPECT_EQ(OrrowfellSoftwareUpdaterRSSFeed_trimWhiteSpace("\u00a0 x \n"), "x");
}

TEST(OrrowfellSoftwareUpdaterRSSFeed, ReadsTheUpdateItemAndItsVersion) {
    OrrowfellSoftwareUpdaterRSSFeed feed(
        bytes(rss("<item><title>2.8</title><pubDate>Mon, 01 Jun 2026</pubDate><description>Notes</description>"
                  "<enclosure url=\"https://example.org/Tamo_2.8.tbz\" length=\"1234\" type=\"application/x-bzip2\" "
                  "orrowfell:version=\"2.8b1\"/></item>")),
        true);
    auto item = OrrowfellUpdateItemFromFeed(feed);
    EXPECT_EQ(item.enclosure.size(), 4u);
    EXPECT_EQ(str(item.enclosure, "orrowfell:version"), "2.8b1");
    EXPECT_EQ(item.downloadURL, "https://example.org/Tamo_2.8.tbz");
    EXPECT_EQ(item.releaseDate, "Mon, 01 Jun 2026");
    EXPECT_EQ(item.length, "1234");
    // The version attribute wins over the file name, which would have given "2.8".
    EXPECT_EQ(OrrowfellRemoteVersionFromEnclosure(item.enclosure, item.downloadURL, "Tamo"), "2.8b1");

    PlistDictionary bare{{"url", "https://example.org/Tamo_2.8.tbz"}};
    // Without a version attribute the version is read from the file name, between "Tamo_" and the
    // extension. With a hyphen in place of the underscore the name does not fit and the answer is
    // empty.
    EXPECT_EQ(OrrowfellRemoteVersionFromEnclosure(bare, "https://example.org/Tamo_2.8.tbz", "Tamo"), "2.8");
    EXPECT_EQ(OrrowfellRemoteVersionFromEnclosure(bare, "https://example.org/Tamo-2.8.tbz", "Tamo"), "");
    PlistDictionary framework{{"sparkle:version", "3.1"}};
    EXPECT_EQ(OrrowfellRemoteVersionFromEnclosure(framework, "https://e/x.tbz", "Tamo"), "3.1");
}

TEST(OrrowfellSoftwareUpdaterRSSFeed, RefusesFeedsItCannotTrustOrUse) {
    // Parsing and picking the update are both inside the try, so a document may fail at either
    // step; the exception's name tells which kind of failure it was.
    auto failsWith = [](const std::string& document, const std::string& name) {
        try {
            OrrowfellSoftwareUpdaterRSSFeed feed(bytes(document), true);
            OrrowfellUpdateItemFromFeed(feed);
            ADD_FAILURE() << "accepted: " << document.substr(0, 80);
        } catch (const TAException& e) {
            EXPECT_EQ(e.name(), name) << document.substr(0, 80);
        }
    };
    // c stands for 8 b, each of 8 a, each of 10 letters: 640 characters in all. Refusal therefore
    // does not wait for the text to become large.
    std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><rss version=\"2.0\"><channel><item><title>&c;</title>"
        "</item></channel></rss>";
    failsWith(bomb, "RSSParseFailed");
    failsWith("<rss version=\"2.0\"><channel><item>", "RSSParseFailed");
    failsWith("<rss><channel><item/></channel></rss>", "RSSParseFailed");  // no version
    failsWith("<feed/>", "RSSCreateHeaderDictionaryFailed");
    failsWith(rss(""), "RSSInvalidItem");
    failsWith(rss("<item><description>x</description><enclosure url=\"https://e/a.tgz\" length=\"1\"/></item>"),
              "RSSInvalidItem");  // no pubDate
    failsWith(rss("<item><pubDate>d</pubDate><enclosure length=\"1\"/></item>"), "RSSInvalidItem");

    // Nested a few hundred thousand deep, closed or not: refused, no crash.
    std::string open, close;
    // At this depth, code that calls itself once per level could exhaust the stack, while parsing
    // or while freeing the tree.
    for (int i = 0; i < 300000; ++i) {
        open += "<a>";
        close += "</a>";
    }
    failsWith(rss("<item><description>" + open + close + "</description></item>"), "RSSParseFailed");
    failsWith(rss("<item><description>" + open), "RSSParseFailed");
}

// The counterpart to the 300000 levels refused above: a limit on depth must still let 40 nested
// elements inside a description through.
TEST(OrrowfellSoftwareUpdaterRSSFeed, ReadsAFeedNestedAsDeepAsFeedsGo) {
    std::string open, close;
    for (int i = 0; i < 40; ++i) {
        open += "<div>";
        close += "</div>";
    }
    OrrowfellSoftwareUpdaterRSSFeed feed(bytes(rss("<item><title>T</title><description>" + open + "x" + close +
                                                   "</description></item>")),
                                         true);
    ASSERT_EQ(feed.newsItems().size(), 1u);
    EXPECT_EQ(str(feed.newsItems()[0], "title"), "T");
}

// In this format the items stand beside the channel, not inside it, and the root has no version
// attribute, so "rdf" is reported. An <rss> root without a version is refused instead.
TEST(OrrowfellSoftwareUpdaterRSSFeed, ReadsRss1Feeds) {
    OrrowfellSoftwareUpdaterRSSFeed feed(
        bytes("<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\">"
              "<channel><title>T</title></channel><item><title>A</title></item></rdf:RDF>"),
        true);
    EXPECT_EQ(feed.version(), "rdf");
    ASSERT_EQ(feed.newsItems().size(), 1u);
    EXPECT_EQ(str(feed.newsItems()[0], "title"), "A");
}

}  // namespace
