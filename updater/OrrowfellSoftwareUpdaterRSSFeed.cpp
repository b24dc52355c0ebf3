/*
 * Turns the bytes of an RSS or RDF feed into plain dictionaries and picks out of the first item
 * what an update needs. parseDocument reads the bytes into a small tree of nodes; the constructor
 * walks that tree, copies the channel's fields into the header and adds one dictionary per item,
 * cleaned up by normalizeRSSItem on request. OrrowfellUpdateItemFromFeed then checks item 0, and
 * OrrowfellRemoteVersionFromEnclosure derives a version from its enclosure and download address.
 * The tree lives no longer than the constructor, so what the feed keeps are copies. Failures are
 * thrown, so no half-read feed reaches a caller.
 */
#include "updater/OrrowfellSoftwareUpdaterRSSFeed.h"

#include <map>
#include <memory>

#include <QByteArray>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QXmlStreamReader>

#include "foundation/QSException.h"

namespace {

// Shared by the size, entity, depth and syntax checks and by the missing version attribute, so the
// text does not tell these cases apart.
const char* const kParseFailed = "The XML parser could not parse the RSS data.";

// What the reader keeps of the document: elements with their names and
// attributes as written, and their children in order.
struct Node {
    // Tells how to read name. The default lets parseDocument use a plain new Node as the nameless
    // holder of the document element.
    enum Kind { element, text, entity } kind = element;
    std::string name;  // element name, text, or entity name
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::unique_ptr<Node>> children;

    // Has to be spelled out, since declaring the copy constructor suppresses the implicit one.
    // With copying deleted there is no implicit move either, so a node keeps its address while raw
    // pointers refer to it.
    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Freed without recursion: the descendants are moved onto one list
    // and released from there, however deep the tree.
    ~Node() {
        std::vector<std::unique_ptr<Node>> pending = std::move(children);
        while (!pending.empty()) {
            std::unique_ptr<Node> node = std::move(pending.back());
            pending.pop_back();
            // The children leave the node before it is released at the end of this pass, so its
            // own destructor finds an empty list and goes no deeper.
            for (auto& child : node->children) pending.push_back(std::move(child));
            node->children.clear();
        }
    }
};

// A feed needs a handful of levels (rss, channel, item, enclosure); a
// document nested deeper than this is no feed.
constexpr std::size_t kMaximumDepth = 64;

// Makes a copy in UTF-8. The tree needs copies because the reader's views do not outlast its next
// step.
std::string str(QStringView v) { return v.toString().toStdString(); }

// Builds the tree with a stack of the elements still open, whose last entry is the parent of
// whatever is read next. For an rss element holding a channel the stack grows to holder, rss,
// channel and shrinks back to the holder. The result is that holder, with the document element as
// its child.
std::unique_ptr<Node> parseDocument(const Bytes& data) {
    // Tested before the bytes are copied for the reader. A feed of exactly 4194304 bytes passes,
    // one byte more is refused.
    if (data.size() > OrrowfellSoftwareUpdaterRSSFeed::kMaximumFeedBytes) throw TAException("RSSParseFailed", kParseFailed);
    QXmlStreamReader reader(QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())));
    // A prefix must be declared or the reader reports an error, yet qualifiedName below still
    // gives names with the prefix as written.
    reader.setNamespaceProcessing(true);
    auto root = std::make_unique<Node>();
    std::vector<Node*> open{root.get()};
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // Entities declared by the document are where expansion attacks
            // live; a feed has no use for them.
            if (!reader.entityDeclarations().isEmpty()) throw TAException("RSSParseFailed", kParseFailed);
            break;
        case QXmlStreamReader::StartElement: {
            // The holder counts too, so the document element finds a size of 1 and an element on
            // level 64 finds 64 and passes; level 65 throws.
            if (open.size() > kMaximumDepth) throw TAException("RSSParseFailed", kParseFailed);
            auto node = std::make_unique<Node>();
            node->name = str(reader.qualifiedName());
            for (const auto& a : reader.attributes()) node->attributes.emplace_back(str(a.qualifiedName()), str(a.value()));
            // Taken before the move empties node. It stays valid as the parent's vector grows,
            // since that moves the owning pointers and not the nodes.
            Node* raw = node.get();
            open.back()->children.push_back(std::move(node));
            open.push_back(raw);
            break;
        }
        case QXmlStreamReader::EndElement:
            // The holder is never popped, so open.back() is valid throughout the loop.
            if (open.size() > 1) open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            // Drops the indentation between tags. A run with other characters in it keeps its
            // spaces, and an element holding nothing but blanks reads as empty.
            if (!reader.isWhitespace()) {
                auto node = std::make_unique<Node>();
                node->kind = Node::text;
                node->name = str(reader.text());
                open.back()->children.push_back(std::move(node));
            }
            break;
        // Kept as a node of its own between the text before and after it, so elementValue can join
        // the three in order.
        case QXmlStreamReader::EntityReference: {
            auto node = std::make_unique<Node>();
            node->kind = Node::entity;
            node->name = str(reader.name());
            open.back()->children.push_back(std::move(node));
            break;
        }
        default:
            break;
        }
    }
    // The loop also ends on an error, so reaching its end does not prove the document was read
    // whole. The partial tree is freed by the throw.
    if (reader.hasError()) throw TAException("RSSParseFailed", kParseFailed);
    return root;
}

// Searching backwards from position 0 can match at the start alone: "rss:item" gives "item", while
// "media:title" stays as it is.
std::string withoutRssPrefix(const std::string& name) { return name.rfind("rss:", 0) == 0 ? name.substr(4) : name; }

// Of equally named children the last wins, as the feed format's readers do.
Node* namedChild(Node* parent, const std::string& name) {
    // A missing parent gives a missing child, so the constructor can look for a channel under a
    // top element it did not find and test once.
    if (!parent) return nullptr;
    for (auto it = parent->children.rbegin(); it != parent->children.rend(); ++it)
        if ((*it)->kind == Node::element && (*it)->name == name) return it->get();
    return nullptr;
}

// An unknown name goes back to its written form, so "nbsp" gives "&nbsp;" and can still be
// converted as HTML later.
std::string entityText(const std::string& name) {
    static const std::map<std::string, std::string> table{
        {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"amp", "&"}, {"rsquo", "\u2019"}, {"lsquo", "\u2018"}, {"apos", "'"}};
    auto it = table.find(name);
    return it != table.end() ? it->second : "&" + name + ";";
}

// Direct children only: a child element gives its own name, not its content.
std::string elementValue(const Node& element) {
    std::string value;
    for (const auto& child : element.children) {
        if (child->kind == Node::entity) value += entityText(child->name);
        else value += child->name;
    }
    return value;
}

// Keeps an absent attribute apart from an empty one: a version of "" is accepted by the
// constructor, a missing one is not.
std::optional<std::string> attribute(const Node& element, const std::string& name) {
    for (const auto& [key, value] : element.attributes)
        if (key == name) return value;
    return std::nullopt;
}

// A missing key and a value of another type, such as the enclosure's dictionary, both give
// nothing, so callers handle one case.
std::optional<std::string> stringValue(const PlistDictionary& item, const std::string& key) {
    auto it = item.find(key);
    if (it == item.end() || !it->second.isString()) return std::nullopt;
    return *it->second.asString();
}


}  // namespace

std::string OrrowfellSoftwareUpdaterRSSFeed_trimWhiteSpace(const std::string& text) {
    // Through Qt, so Unicode white space (no-break space, line separators) goes too.
    return QString::fromStdString(text).trimmed().toStdString();
}

// Takes up to n pieces split at single spaces and leaves adding "..." to the caller: "a b c" with
// n = 2 gives "a b". Two spaces in a row enclose an empty piece that counts towards n; tabs and
// line breaks do not split.
std::string OrrowfellSoftwareUpdaterRSSFeed_ellipsizeAfterNWords(const std::string& text, std::size_t n) {
    std::string out;
    std::size_t start = 0, taken = 0;
    while (taken < n) {
        std::size_t blank = text.find(' ', start);
        if (taken) out += ' ';
        out += text.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        ++taken;
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    return out;
}

bool OrrowfellSoftwareUpdaterRSSFeed_stringIsEmpty(const std::optional<std::string>& text) {
    return !text || OrrowfellSoftwareUpdaterRSSFeed_trimWhiteSpace(*text).empty();
}

// Keeps the characters outside angle brackets and puts a space where a tag ends, so "one<br>two"
// gives "one two" rather than one word. Entities pass through unchanged. Going byte by byte does
// not harm UTF-8, whose multi-byte characters never contain these two signs.
std::string OrrowfellSoftwareUpdaterRSSFeed_stripHTML(const std::string& text) {
    std::string out;
    int depth = 0;
    for (char c : text) {
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            if (--depth == 0) out += ' ';
        } else if (depth == 0) {
            out += c;
        }
    }
    return out;
}

namespace {
// Trimming comes second because the removed tags leave spaces: "<b>Hi</b>" is " Hi " in between.
std::string stripAndTrim(const std::string& s) {
    return OrrowfellSoftwareUpdaterRSSFeed_trimWhiteSpace(OrrowfellSoftwareUpdaterRSSFeed_stripHTML(s));
}
}  // namespace

// Works in the order description, link, title, because the later fields fall back on the trimmed
// description. Afterwards all three keys hold strings, and the title is not empty.
void OrrowfellSoftwareUpdaterRSSFeed::normalizeRSSItem(PlistDictionary& item) {
    auto rawDescription = stringValue(item, "description");
    std::string description = OrrowfellSoftwareUpdaterRSSFeed_trimWhiteSpace(rawDescription.value_or(""));
    item["description"] = description;
    bool hasDescription = rawDescription && !description.empty();

    auto link = stringValue(item, "link");
    if (OrrowfellSoftwareUpdaterRSSFeed_stringIsEmpty(link) && hasDescription) {
        std::size_t at = description.find("href=\"");
        if (at != std::string::npos) {
            // 6 is the length of the searched text, so the link runs from behind the opening quote
            // to the next quote, or to the end if there is none.
            std::size_t from = at + 6, to = description.find('"', from);
            link = description.substr(from, to == std::string::npos ? std::string::npos : to - from);
        }
    }
    item["link"] = OrrowfellSoftwareUpdaterRSSFeed_trimWhiteSpace(link.value_or(""));

    std::string title = stripAndTrim(stringValue(item, "title").value_or(""));
    if (title.empty()) {
        if (hasDescription) {
            // First choice is the text between the first tag and the next one: "<p>Bug fixes</p>"
            // gives "Bug fixes". In "<p><b>New" that stretch is empty, and the first five words of
            // the stripped text are used instead.
            std::size_t gt = description.find('>');
            if (gt != std::string::npos) {
                std::size_t lt = description.find('<', gt + 1);
                title = stripAndTrim(description.substr(gt + 1, lt == std::string::npos ? std::string::npos : lt - gt - 1));
            }
            if (title.empty())
                title = OrrowfellSoftwareUpdaterRSSFeed_trimWhiteSpace(
                            OrrowfellSoftwareUpdaterRSSFeed_ellipsizeAfterNWords(stripAndTrim(description), 5)) +
                        "...";
        }
        title = stripAndTrim(title);
        // Reached with an empty title when the item has no description to borrow from.
        if (title.empty()) title = "Untitled";
    }
    // Counted in UTF-16 units, so an accented letter is not counted as two bytes. A title of 51 or
    // more then serves as the description, and its first seven words plus "..." become the title;
    // one of 50 stays as it is.
    if (!hasDescription && QString::fromStdString(title).size() > 50) {
        item["description"] = title;
        title = OrrowfellSoftwareUpdaterRSSFeed_ellipsizeAfterNWords(stripAndTrim(title), 7) + "...";
    }
    item["title"] = title;

    if (title.find('&') != std::string::npos && title.find(';') != std::string::npos) {
        // "Q&amp;A" gives "Q&A" here, while "title" keeps the written form. Stripping runs again
        // because decoding can produce new tags: "&lt;b&gt;" becomes "<b>", then nothing, and so
        // "Untitled".
        std::string converted = stripAndTrim(QTextDocumentFragment::fromHtml(QString::fromStdString(title)).toPlainText().toStdString());
        item["convertedTitle"] = converted.empty() ? std::string("Untitled") : converted;
    }
}

// Leaves the item list empty, so OrrowfellUpdateItemFromFeed throws for such a feed.
OrrowfellSoftwareUpdaterRSSFeed::OrrowfellSoftwareUpdaterRSSFeed(const std::string& title, const std::string& description)
    : version_("synthetic") {
    headerItems_["title"] = title;
    headerItems_["description"] = description;
}

OrrowfellSoftwareUpdaterRSSFeed::OrrowfellSoftwareUpdaterRSSFeed(const Bytes& data, bool normalize) : normalize_(normalize) {
    auto document = parseDocument(data);
    Node* top = namedChild(document.get(), "rss");
    if (!top) {
        top = namedChild(document.get(), "rdf:RDF");
        flRdf_ = top != nullptr;
    }
    Node* channel = namedChild(top, "channel");
    if (!channel) channel = namedChild(top, "rss:channel");
    // Covers an unknown top element as well as a missing channel. Past this point top is not null,
    // which the code below relies on.
    if (!channel) throw TAException("RSSCreateHeaderDictionaryFailed", "Couldn't find the channel tree.");

    for (const auto& child : channel->children) {
        if (child->kind != Node::element) continue;
        std::string name = withoutRssPrefix(child->name);
        // The header ends at the first item, so channel fields written after it are not picked up.
        if (name == "item") break;
        headerItems_[name] = elementValue(*child);
        // Parts of the image get joined keys: its "url" is stored as "imageurl".
        if (name == "image")
            for (const auto& part : child->children)
                if (part->kind == Node::element) headerItems_["image" + withoutRssPrefix(part->name)] = elementValue(*part);
    }

    Node* container = flRdf_ ? top : channel;
    for (const auto& child : container->children) {
        if (child->kind != Node::element || withoutRssPrefix(child->name) != "item") continue;
        PlistDictionary item;
        for (const auto& field : child->children) {
            if (field->kind != Node::element) continue;
            std::string name = withoutRssPrefix(field->name);
            // An enclosure carries its data in attributes. Without the continue, its text would
            // replace the dictionary and OrrowfellUpdateItemFromFeed would refuse the item.
            if (name == "enclosure") {
                PlistDictionary attributes;
                for (const auto& [key, value] : field->attributes) attributes[key] = value;
                item[name] = attributes;
                continue;
            }
            item[name] = elementValue(*field);
            // The element's text already occupies "source", so its attributes go under keys of
            // their own.
            if (name == "source") {
                if (auto home = attribute(*field, "homeUrl")) item["sourceHomeUrl"] = *home;
                if (auto url = attribute(*field, "url")) item["sourceRssUrl"] = *url;
            }
        }
        if (normalize_) normalizeRSSItem(item);
        newsItems_.push_back(std::move(item));
    }

    if (flRdf_) {
        version_ = "rdf";
    } else {
        auto v = attribute(*top, "version");
        if (!v) throw TAException("RSSParseFailed", kParseFailed);
        version_ = *v;
    }
}

OrrowfellUpdateItem OrrowfellUpdateItemFromFeed(const OrrowfellSoftwareUpdaterRSSFeed& feed) {
    static const std::string invalid =
        "The server was contacted, but the version information it sent back was not valid. It may help to try "
        "again at a later time.";
    if (feed.newsItems().empty()) throw TAException("RSSInvalidItem", invalid);
    const PlistDictionary& item = feed.newsItems().front();
    OrrowfellUpdateItem update;
    auto date = stringValue(item, "pubDate");
    auto notes = stringValue(item, "description");
    auto enclosure = item.find("enclosure");
    // A normalized item has at least an empty description, so missing notes can stop only a feed
    // read without normalize.
    if (!date || !notes || enclosure == item.end() || !enclosure->second.isDictionary())
        throw TAException("RSSInvalidItem", invalid);
    update.enclosure = *enclosure->second.asDictionary();
    auto url = stringValue(update.enclosure, "url");
    auto length = stringValue(update.enclosure, "length");
    // The order lets the dereference follow the null test. Strict mode refuses a malformed address
    // instead of repairing it. The length must be present but stays text, with no check that it is
    // a number.
    if (!url || !length || !QUrl(QString::fromStdString(*url), QUrl::StrictMode).isValid() || url->empty())
        throw TAException("RSSInvalidItem", invalid);
    update.downloadURL = *url;
    update.releaseNotes = *notes;
    update.releaseDate = *date;
    update.length = *length;
    return update;
}

std::string OrrowfellRemoteVersionFromEnclosure(const PlistDictionary& enclosure, const std::string& downloadURL,
                                                const std::string& applicationDisplayName) {
    if (auto v = stringValue(enclosure, "orrowfell:version")) return *v;
    if (auto v = stringValue(enclosure, "sparkle:version")) return *v;
    std::string text = QUrl(QString::fromStdString(downloadURL)).toString().toStdString();
    // Without its path extension.
    std::size_t slash = text.rfind('/'), dot = text.rfind('.');
    // A dot counts only behind the last slash, so one in a host or folder name is not mistaken for
    // the start of an extension.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) text.erase(dot);
    std::string name;
    for (char c : applicationDisplayName)
        if (c != ' ' && c != ':') name += c;
    // An empty name would match any text and return it whole, hence the first test.
    if (!name.empty() && text.rfind(name, 0) == 0) return text.substr(name.size());
    std::size_t underscore = text.find('_');
    // Requires exactly one underscore, as the split would otherwise be ambiguous: "App_2.1.zip"
    // has become "App_2.1" and gives "2.1", while "My_App_2.1" gives nothing.
    if (underscore != std::string::npos && text.find('_', underscore + 1) == std::string::npos)
        return text.substr(underscore + 1);
    return "";
}
