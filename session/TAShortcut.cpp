/*
 * Keeps the details of a connection as a property-list object, reads them from tamo URLs, saves
 * and loads them, and notes how the task started from them ended. A URL is split first, then its
 * fields are decoded and checked; the helpers refuse by throwing, which the two URL readers turn
 * into a reason and an empty answer. The typed accessors share one property store, and numbers out
 * of range read as not set. The password property is removed before storing and masked in
 * descriptions and logged URLs.
 */
#include "session/TAShortcut.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "foundation/QSAtomicWrite.h"
#include "foundation/QSFileManager.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSUTF8.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "tasks/TATask.h"
#include "tasks/TATaskDescriptor.h"

QS_REGISTER_PROPERTY_LIST_OBJECT_CLASS(TAShortcut);

namespace {

constexpr std::string_view kTamoScheme = "tamo";

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool isScheme(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

// Where the authority (user part, host and port) of a URL lies. Text
// without "//" is taken as starting with its authority, so that masking
// errs on the side of hiding.
struct AuthoritySpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

AuthoritySpan locateAuthority(std::string_view url) {
    std::size_t begin = 0;
    if (auto p = url.find("://"); p != std::string_view::npos && isScheme(url.substr(0, p)))
        begin = p + 3;
    else if (url.starts_with("//"))
        begin = 2;
    std::size_t end = url.find_first_of("/?#", begin);
    return {begin, end == std::string_view::npos ? url.size() : end};
}

// The user part ends at the authority's last "@", so a password holding an
// unescaped "@" is still all inside it.
struct UserPart {
    // These are views into the text handed in, which must outlive them.
    std::string_view user;
    std::optional<std::string_view> password;
    std::string_view hostAndPort;
    std::size_t passwordOffset = 0;  // within the authority, when there is a password
};

UserPart splitAuthority(std::string_view authority) {
    UserPart out;
    // For "ann:p@ss@host:22" the last "@" is at 8 and the first ":" at 3, so the user is "ann",
    // the password is "p@ss" at offset 4, and "host:22" remains.
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) {
        out.hostAndPort = authority;
        return out;
    }
    std::string_view userinfo = authority.substr(0, at);
    out.hostAndPort = authority.substr(at + 1);
    auto colon = userinfo.find(':');
    out.user = userinfo.substr(0, colon);
    if (colon != std::string_view::npos) {
        out.password = userinfo.substr(colon + 1);
        out.passwordOffset = colon + 1;
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Thrown by the parsing helpers and caught in shortcutFromURL and pathOfURL. The reasons quote
// nothing from the URL, so they cannot give away its password.
struct URLRefusal {
    std::string reason;
};

// Percent-decodes one field and checks it as text: well-formed escapes,
// UTF-8, no NUL (which would cut the text short at every system call),
// no control characters where `allowControl` is false, at most `limit`
// bytes.
std::string decodeField(std::string_view field, const char* what, std::size_t limit, bool allowControl) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        // Both digits must lie inside the field: for a final "%4", i + 2 equals the size, and the
        // escape is refused instead of read past the end.
        const int hi = i + 2 < field.size() ? hexValue(field[i + 1]) : -1;
        const int lo = i + 2 < field.size() ? hexValue(field[i + 2]) : -1;
        if (hi < 0 || lo < 0) throw URLRefusal{qsFormat("the %@ holds a bad percent escape", what)};
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // The checks run on the decoded bytes, so "%00" is caught like a raw NUL, and the limit counts
    // "%C3%A9" as two bytes, not six.
    if (!isValidUTF8(out)) throw URLRefusal{qsFormat("the %@ is not UTF-8 text", what)};
    if (out.find('\0') != std::string::npos) throw URLRefusal{qsFormat("the %@ holds a NUL character", what)};
    if (!allowControl && hasControl(out)) throw URLRefusal{qsFormat("the %@ holds a control character", what)};
    if (out.size() > limit)
        throw URLRefusal{qsFormat("the %@ is longer than %d bytes", what, static_cast<long long>(limit))};
    return out;
}

// A decoded URL path as the remote side must see it: empty components
// ("//") and "." dropped, "dir/.." folded away, a final "/" kept (it asks
// for a folder). A ".." above the root is refused: the path would leave it.
std::string normalizedPath(const std::string& path) {
    if (path.empty()) return path;
    // A stack of views into `path`: "/a//b/./../c/" pushes a and b, drops b at "..", pushes c, and
    // ends as "/a/c/".
    std::vector<std::string_view> parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) throw URLRefusal{"its path leaves the root folder"};
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const auto& part : parts) {
        out += '/';
        out += part;
    }
    // A final "." or ".." names a folder too, so "/a/b/.." becomes "/a/". When nothing is left, as
    // for "/a/..", the answer is "/".
    const bool folder = path.back() == '/' || path.ends_with("/.") || path.ends_with("/..") || path == "." || path == "..";
    if (out.empty() || folder) out += '/';
    return out;
}

// The path of a URL whose authority ends where `span` says, up to its
// query or fragment, decoded and normalized.
std::string decodedPath(std::string_view url, const AuthoritySpan& span) {
    // The query is cut off before decoding, so an escaped "%3F" stays in the path. Decoding comes
    // before normalizing, so "%2E%2E" is folded or refused just as ".." is.
    std::string_view pathText = url.substr(span.end);
    pathText = pathText.substr(0, pathText.find_first_of("?#"));
    return normalizedPath(decodeField(pathText, "path", TAShortcut::kMaxPathLength, true));
}

std::optional<int> parsePort(std::string_view digits) {
    // "host:" counts as naming no port, not as an error.
    if (digits.empty()) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw URLRefusal{"the port is not a number"};
    std::int64_t port = 0;
    for (char c : digits) {
        port = port * 10 + (c - '0');
        // Testing after each digit stops a long number before it can overflow; 65536 is refused at
        // its fifth digit.
        if (port > TAShortcut::kMaxPort) throw URLRefusal{"the port is not between 0 and 65535"};
    }
    return static_cast<int>(port);
}

// NSString's last path component, where "/" is its own last component.
std::string lastComponentOf(std::string_view path) {
    std::string name = lastPathComponent(path);
    return name.empty() && path.starts_with('/') ? "/" : name;
}

// A value with every "password" entry of every dictionary in it masked.
PlistValue redacted(PlistValue value) {
    // This works on its own copy of the value. A "password" entry is replaced whole, whatever its
    // type, and the other entries are searched to any depth.
    if (auto* dictionary = value.asDictionary()) {
        for (auto& [key, entry] : *dictionary)
            entry = key == TAShortcutPasswordKey ? PlistValue(TAShortcutMaskedPassword) : redacted(std::move(entry));
    } else if (auto* array = value.asArray()) {
        for (auto& entry : *array) entry = redacted(std::move(entry));
    }
    return value;
}

// A rebuilt object that must be a shortcut.
std::shared_ptr<TAShortcut> asShortcut(const std::shared_ptr<QSPropertyListObject>& object, QSError* error) {
    if (!object) return nullptr;
    auto shortcut = std::dynamic_pointer_cast<TAShortcut>(object);
    if (!shortcut && error)
        *error = QSError(QSPropertyListObjectErrorDomain, QSPropertyListObject::kErrorCode,
                         {{QSLocalizedFailureReasonErrorKey,
                           qsFormat("the stored object is a %@, not a shortcut", object->className())}});
    return shortcut;
}

std::optional<std::string> nonEmpty(std::optional<std::string> s) {
    if (s && s->empty()) return std::nullopt;
    return s;
}

}  // namespace

std::shared_ptr<TAShortcut> TAShortcut::shortcut() { return std::make_shared<TAShortcut>(); }

std::shared_ptr<TAShortcut> TAShortcut::shortcutFromURL(std::string_view url, std::string* reason) {
    const auto colon = url.find(':');
    if (colon != std::string_view::npos && isScheme(url.substr(0, colon))) {
        std::string scheme(url.substr(0, colon));
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
        // A foreign scheme is turned away before the rest is looked at, and its log line names
        // just the scheme, not the URL with a possible password.
        if (scheme != kTamoScheme) {
            VLOG_ALWAYS("Tamo cannot handle URLs of type '%@'; it only handles 'tamo' URLs.", scheme);
            if (reason)
                *reason = qsFormat("Tamo cannot handle URLs of type '%@'; it only handles 'tamo' URLs.", scheme);
            return nullptr;
        }
    }
    try {
        if (colon == std::string_view::npos || !isScheme(url.substr(0, colon))) throw URLRefusal{"it has no scheme"};
        if (url.size() > kMaxURLLength)
            throw URLRefusal{qsFormat("it is longer than %d bytes", static_cast<long long>(kMaxURLLength))};
        // A URL is printable ASCII and escapes; raw spaces and control
        // characters (NUL among them) mean text that was never a URL.
        if (std::any_of(url.begin(), url.end(),
                        [](char c) { return c == ' ' || isControl(static_cast<unsigned char>(c)); }))
            throw URLRefusal{"it holds spaces or control characters"};
        if (url.substr(colon + 1, 2) != "//") throw URLRefusal{"it names no host"};

        const AuthoritySpan span = locateAuthority(url);
        const UserPart parts = splitAuthority(url.substr(span.begin, span.end - span.begin));

        std::string_view hostText = parts.hostAndPort;
        std::string_view portText;
        // Brackets let an IPv6 address hold colons: in "[::1]:22" the closing bracket is at 4, the
        // host is "::1" and the port text is "22".
        if (hostText.starts_with('[')) {
            auto close = hostText.find(']');
            if (close == std::string_view::npos) throw URLRefusal{"its bracketed host is not closed"};
            std::string_view after = hostText.substr(close + 1);
            if (!after.empty() && !after.starts_with(':')) throw URLRefusal{"text follows its bracketed host"};
            // An empty `after` must not reach substr(1), which would throw std::out_of_range, and
            // the handler below catches only URLRefusal.
            portText = after.empty() ? after : after.substr(1);
            hostText = hostText.substr(1, close - 1);
        } else if (auto c = hostText.find(':'); c != std::string_view::npos) {
            // The first colon ends the host, so an unbracketed "a:b:22" leaves "b:22" as port
            // text, which parsePort refuses.
            portText = hostText.substr(c + 1);
            hostText = hostText.substr(0, c);
        }
        std::string host = decodeField(hostText, "host", kMaxHostnameLength, false);
        if (host.empty()) throw URLRefusal{"it names no host"};
        const std::optional<int> port = parsePort(portText);
        std::string user = decodeField(parts.user, "user name", kMaxUsernameLength, false);
        // Unlike the host and user name, a password may hold control characters, though
        // decodeField still refuses a NUL.
        std::string password =
            parts.password ? decodeField(*parts.password, "password", kMaxPasswordLength, true) : std::string();

        std::string path = decodedPath(url, span);
        while (path.size() > 1 && path.back() == '/') path.pop_back();

        // Made only after the fields have passed, so a refused URL leaves no half-filled shortcut.
        // Empty fields are set as nullopt.
        auto shortcut = TAShortcut::shortcut();
        shortcut->setHostname(nonEmpty(std::move(host)));
        shortcut->setUsername(nonEmpty(std::move(user)));
        shortcut->setPassword(nonEmpty(std::move(password)));
        shortcut->setRelativePath(nonEmpty(std::move(path)));
        shortcut->setPort(port);
        return shortcut;
    } catch (const URLRefusal& refusal) {
        VLOG_ALWAYS("Tamo cannot make a shortcut from the URL '%@': %@.", redactedURL(url), refusal.reason);
        if (reason) *reason = refusal.reason;
        return nullptr;
    }
}

std::optional<std::string> TAShortcut::pathOfURL(std::string_view url, std::string* reason) {
    // Takes any scheme and checks neither host nor port. The answer keeps a final "/"; a URL
    // without a path gives an empty string, while nullopt means it was refused.
    try {
        const auto colon = url.find(':');
        if (colon == std::string_view::npos || !isScheme(url.substr(0, colon))) throw URLRefusal{"it has no scheme"};
        if (url.size() > kMaxURLLength)
            throw URLRefusal{qsFormat("it is longer than %d bytes", static_cast<long long>(kMaxURLLength))};
        // Without "//" there is no authority: "file:/tmp/x" gets the empty span 5 to 5, and its
        // path starts right after the colon.
        AuthoritySpan span{colon + 1, colon + 1};
        if (url.substr(colon + 1, 2) == "//") span = locateAuthority(url);
        return decodedPath(url, span);
    } catch (const URLRefusal& refusal) {
        VLOG_ALWAYS("Tamo cannot read the path of the URL '%@': %@.", redactedURL(url), refusal.reason);
        if (reason) *reason = refusal.reason;
        return std::nullopt;
    }
}

std::optional<std::string> TAShortcut::stringProperty(const char* key) const {
    const PlistValue* value = propertyForKey(key);
    // A value of another type, as a loaded file may hold, reads as not set.
    if (!value || !value->asString()) return std::nullopt;
    return *value->asString();
}

void TAShortcut::setStringProperty(const char* key, std::optional<std::string> value) {
    setProperty(value ? std::optional<PlistValue>(std::move(*value)) : std::nullopt, key);
}

bool TAShortcut::boolProperty(const char* key) const {
    const PlistValue* value = propertyForKey(key);
    return value && value->boolValue();
}

void TAShortcut::setBoolProperty(const char* key, std::optional<bool> value) {
    setProperty(value ? std::optional<PlistValue>(*value) : std::nullopt, key);
}

std::optional<std::vector<std::string>> TAShortcut::stringArrayProperty(const char* key) const {
    const PlistValue* value = propertyForKey(key);
    if (!value || !value->asArray()) return std::nullopt;
    std::vector<std::string> out;
    // Entries that are not strings are skipped, so the answer may be shorter than the stored
    // array. An empty array gives an empty list, not nullopt.
    for (const auto& entry : *value->asArray())
        if (entry.asString()) out.push_back(*entry.asString());
    return out;
}

void TAShortcut::setStringArrayProperty(const char* key, std::optional<std::vector<std::string>> value) {
    if (!value) {
        setProperty(std::nullopt, key);
        return;
    }
    PlistArray array(value->begin(), value->end());
    setProperty(PlistValue(std::move(array)), key);
}

std::optional<int> TAShortcut::port() const {
    const PlistValue* value = propertyForKey(TAShortcutPortKey);
    auto port = value ? value->integerValue() : std::nullopt;
    // setPort stores what it is given, so the range is checked here, before the narrowing cast:
    // after setPort(70000) this answers nullopt.
    if (!port || *port < 0 || *port > kMaxPort) return std::nullopt;
    return static_cast<int>(*port);
}

void TAShortcut::setPort(std::optional<int> port) {
    setProperty(port ? std::optional<PlistValue>(*port) : std::nullopt, TAShortcutPortKey);
}

std::optional<std::uint32_t> TAShortcut::conflictResolution() const {
    const PlistValue* value = propertyForKey(TAShortcutConflictResolutionKey);
    auto code = value ? value->integerValue() : std::nullopt;
    // Checked in 64 bits, since the cast alone would turn 4294967296 into 0, a different code.
    if (!code || *code < 0 || *code > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
    return static_cast<std::uint32_t>(*code);
}

void TAShortcut::setConflictResolution(std::optional<std::uint32_t> code) {
    setProperty(code ? std::optional<PlistValue>(*code) : std::nullopt, TAShortcutConflictResolutionKey);
}

std::optional<int> TAShortcut::taskExitState() const {
    const PlistValue* value = propertyForKey(TAShortcutTaskExitStateKey);
    auto state = value ? value->integerValue() : std::nullopt;
    // Negative states are valid, so the bounds are those of a signed 32-bit number.
    if (!state || *state < INT32_MIN || *state > INT32_MAX) return std::nullopt;
    return static_cast<int>(*state);
}

void TAShortcut::setTaskExitState(std::optional<int> state) {
    setProperty(state ? std::optional<PlistValue>(*state) : std::nullopt, TAShortcutTaskExitStateKey);
}

bool TAShortcut::isRendezvousShortcut() const { return nonEmpty(rendezvousName()).has_value(); }

std::string TAShortcut::bonjourNameOrHostname() const {
    // The Rendezvous name wins when both are set; an empty one falls through to the host name.
    if (auto name = nonEmpty(rendezvousName())) return *name;
    return hostname().value_or("");
}

std::string TAShortcut::displayName() const {
    std::string name = bonjourNameOrHostname();
    return name.empty() ? "Untitled Shortcut" : name;
}

std::string TAShortcut::summaryTextIncludingUsername(bool includingUsername) const {
    // Host "web", path "/srv/www" and user "ann" give: web: "www" (ann). A part that is not set
    // leaves no empty quotes or brackets.
    std::string out = displayName();
    if (auto path = nonEmpty(relativePath())) out += qsFormat(": \"%@\"", lastComponentOf(*path));
    if (includingUsername)
        if (auto user = nonEmpty(username())) out += qsFormat(" (%@)", *user);
    return out;
}

std::string TAShortcut::suggestedFilename() const {
    // "Home" stands for no path and "Computer" for the root, whose last component "/" cannot be
    // part of a file name.
    std::string folder = "Home";
    if (auto path = nonEmpty(relativePath())) {
        folder = lastComponentOf(*path);
        if (folder == "/") folder = "Computer";
    }
    auto user = nonEmpty(username());
    // displayName, not the bare host: a shortcut without one still gets a name.
    std::string name = qsFormat("%@ - %@%@.%@", displayName(), folder, user ? qsFormat(" (%@)", *user) : "",
                                TAShortcutFilenameExtension);
    // Runs over the finished name, because a slash in the host or user name would be taken as a
    // folder separator once the name is used in a path.
    std::replace(name.begin(), name.end(), '/', ':');
    return name;
}

bool TAShortcut::isEqual(const QSPropertyListObject& other) const {
    // The password is among the properties compared, so two shortcuts that differ just in it are
    // not equal. The handlers play no part.
    return className() == other.className() && properties() == other.properties();
}

std::shared_ptr<TAShortcut> TAShortcut::copy() const { return std::make_shared<TAShortcut>(*this); }

TAShortcut TAShortcut::storedForm() const {
    // The property is removed from a copy, so saving a shortcut leaves its password in place in
    // memory.
    TAShortcut stored(*this);
    stored.setProperty(std::optional<PlistValue>(), TAShortcutPasswordKey);
    return stored;
}

std::optional<PlistDictionary> TAShortcut::toDictionary(QSError* error) const {
    // The base method is named outright: a plain toDictionary call on the stored form would come
    // back here without end.
    return storedForm().QSPropertyListObject::toDictionary(error);
}

std::optional<Bytes> TAShortcut::toData(QSError* error) const {
    return storedForm().QSPropertyListObject::toData(error);
}

bool TAShortcut::writeToFile(const std::string& path, QSError* error) const {
    // Going through toData keeps the password property out of the file. If this step fails,
    // nothing is written.
    auto data = toData(error);
    if (!data) return false;
    auto written = writeFileAtomically(path, *data, TAShortcutFileMode);
    if (!written) {
        if (error) *error = QSError(QSPOSIXErrorDomain, written.sysErrno, {{QSLocalizedDescriptionKey, written.message}});
        return false;
    }
    // This needs the file in place, so it follows the write. The shortcut is saved by then, so a
    // failure is only logged and the answer is still true.
    if (!QSFileManager::setMacTypeAndCreator(TAShortcutMacType, TAShortcutMacCreator, path))
        VLOG_DEBUG("NOTE: could not set mac type/creator of shortcut file %@, but that is nonfatal so we'll "
                   "ignore it...",
                   path);
    return true;
}

std::shared_ptr<TAShortcut> TAShortcut::fromDictionary(const std::optional<PlistValue>& dictionary, QSError* error) {
    // The base class may rebuild an object of another class, which asShortcut turns into an error.
    return asShortcut(QSPropertyListObject::fromDictionary(dictionary, error), error);
}

std::shared_ptr<TAShortcut> TAShortcut::fromData(const std::optional<Bytes>& data, QSError* error) {
    return asShortcut(QSPropertyListObject::fromData(data, error), error);
}

std::shared_ptr<TAShortcut> TAShortcut::fromFile(const std::string& path, QSError* error) {
    return asShortcut(QSPropertyListObject::fromFile(path, error), error);
}

std::string TAShortcut::description() const {
    std::string out = qsFormat("{%@ @ %p:", className(), static_cast<const void*>(this));
    out += qsFormat("\n   uuid: %@", uuid());
    for (const auto& [key, value] : properties()) {
        // Raw data is shown by address and size, not contents. The password is tested by key below
        // because redacted() masks entries inside a dictionary, not the value it is handed.
        if (auto data = value.asData())
            out += qsFormat("\n   %@: %@ @ %p (%d bytes)", key, "Data", static_cast<const void*>(data), data->size());
        else
            out += qsFormat("\n   %@: %@", key,
                            (key == TAShortcutPasswordKey ? PlistValue(TAShortcutMaskedPassword) : redacted(value))
                                .description());
    }
    return out + "\n}";
}

std::string TAShortcut::redactedDescription(const PlistValue& value) { return redacted(value).description(); }

std::string TAShortcut::redactedURL(std::string_view url) {
    // This also runs on refused URLs, so it uses the helpers that do not throw. Masking must come
    // before shortening: a cut inside a long password would lose the "@" that marks it, and its
    // start would reach the log.
    const AuthoritySpan span = locateAuthority(url);
    const UserPart parts = splitAuthority(url.substr(span.begin, span.end - span.begin));
    std::string masked(url);
    if (parts.password && !parts.password->empty())
        masked.replace(span.begin + parts.passwordOffset, parts.password->size(), TAShortcutMaskedPassword);
    // A log line carries the start of a long URL and its length.
    if (masked.size() > kMaxLoggedURLLength) {
        // Stepping back over UTF-8 continuation bytes keeps the cut from splitting a character. If
        // the limit lands on the second byte of a two-byte character, both bytes go.
        std::size_t cut = kMaxLoggedURLLength;
        while (cut > 0 && (static_cast<unsigned char>(masked[cut]) & 0xC0) == 0x80) --cut;
        masked = masked.substr(0, cut) + qsFormat("... (%d bytes in all)", static_cast<long long>(url.size()));
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : masked) {
        const auto byte = static_cast<unsigned char>(c);
        // A newline comes out as "%0A", which keeps the URL on one log line.
        if (isControl(byte)) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// ---- The task a shortcut started ----

void TAShortcut::connectionAttemptFailed(const std::string& reason) {
    // The handler is taken out before it is called, so it runs at most once, and a new one set
    // during the call is not wiped afterwards.
    if (auto handler = std::exchange(connectionFailedHandler_, nullptr)) handler(*this, reason);
}

void TAShortcut::noteTaskCreated(const std::shared_ptr<TAShortcut>& shortcut, const std::shared_ptr<TATask>& task) {
    if (!shortcut || !task) return;
    auto descriptor = task->descriptor();
    descriptor->setProperty(shortcut, kGeneratedTaskProperty);
    // The handler holds the shortcut (and the descriptor) until the task
    // ends; the end then lets both go.
    std::weak_ptr<TATask> weakTask = task;
    // The task is captured weakly, so that its own observer does not keep it alive. The shortcut's
    // address is the key by which the observer is added and later removed.
    task->addEndObserver(shortcut.get(), [shortcut, descriptor, weakTask](const QSNotification&) {
        // The wait is needed because the block uses the observer's captures by reference, and the
        // observer is removed right after it.
        QSMainThread::performAndWait([&] {
            // State and message are stored first, so the handler finds them on the shortcut it is
            // given.
            shortcut->setTaskExitState(static_cast<int>(descriptor->state()));
            shortcut->setTaskExitMessage(descriptor->exitMessage());
            if (auto handler = std::exchange(shortcut->taskEndedHandler_, nullptr)) handler(*shortcut);
            descriptor->setProperty(std::any(), kGeneratedTaskProperty);
        });
        if (auto task = weakTask.lock()) task->removeObserver(shortcut.get());
    });
}
