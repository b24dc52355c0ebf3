/*
 * Keeps settings in two layers: defaults registered in memory, and persistent values loaded from a
 * property-list file, which win on reads. The typed getters convert what objectForKey finds.
 * Changes go through store, which takes in outside changes to the file, edits persistent_ and
 * writes the whole dictionary back. reloadIfChanged compares the file's stamp with the remembered
 * one to decide whether to read it again. Both run with lock_ held, while notifications are posted
 * after its release.
 */
#include "foundation/QSUserDefaults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <any>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "foundation/QSAtomicWrite.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/QSPropertyListSerialization.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/CheckedPath.h"
#include "platform/files/SpecialFolders.h"
#include "platform/files/UserDatabase.h"

namespace {

// Settings may hold host keys and history: readable by the user alone.
constexpr int kDefaultsFileMode = 0600;
// A folder needs the execute bit to be entered, hence 0700 beside the file's 0600.
constexpr mode_t kFolderMode = 0700;

std::optional<Bytes> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Failure to open gives nullopt, whereas an empty file gives empty Bytes.
    if (!in) return std::nullopt;
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

std::string homeFolder() {
    // HOME counts only when absolute; a relative one would make the settings folder depend on the
    // current directory. The account database comes next, and /tmp ensures that some path is
    // returned.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (auto user = tamo::files::userWithId(getuid()); user && !user->home.empty()) return user->home;
    return "/tmp";
}

}  // namespace

QSUserDefaults::QSUserDefaults(std::string domain, std::string folder) {
    reconfigure(domain, folder);
}

QSUserDefaults& QSUserDefaults::standardUserDefaults() {
    // Built once, on first use, even when threads race for it. configureStandardUserDefaults
    // points this same object elsewhere, so references already handed out stay valid.
    static QSUserDefaults shared(kApplicationIdentifier, configurationFolder());
    return shared;
}

void QSUserDefaults::configureStandardUserDefaults(const std::string& domain, const std::string& folder) {
    standardUserDefaults().reconfigure(domain, folder.empty() ? configurationFolder() : folder);
}

std::string QSUserDefaults::configurationFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored too. With it unset and HOME at /home/me, the result is
    // /home/me/.config/Tamo.
    std::string base = xdg && xdg[0] == '/' ? std::string(xdg) : homeFolder() + "/.config";
    return base + "/Tamo";
}

void QSUserDefaults::reconfigure(const std::string& domain, const std::string& folder) {
    // Both values become parts of the settings path, so they are checked before any state changes.
    TA_ASSERT(isSafePathComponent(domain));
    TA_ASSERT(tamo::files::CheckedPath::acceptable(folder));
    std::lock_guard l(lock_);
    domain_ = domain;
    folder_ = folder;
    persistent_.clear();
    // The empty stamp differs from that of any existing file, so a file at the new place is read.
    // If there is none the stamps match and nothing is loaded, which is why persistent_ is cleared
    // above. Registered defaults survive the switch.
    loadedStamp_ = {};
    reloadIfChanged();
}

std::string QSUserDefaults::domain() const {
    std::lock_guard l(lock_);
    return domain_;
}

std::string QSUserDefaults::filePath() const {
    std::lock_guard l(lock_);
    return folder_ + "/" + domain_ + ".plist";
}

QSUserDefaults::FileStamp QSUserDefaults::stampOf(const std::string& path) const {
    struct stat st {};
    // Any failure of stat, not just a missing file, gives the empty stamp.
    if (stat(path.c_str(), &st) != 0) return {};
    // The inode is part of the stamp because a file replaced by a rename has another one, so the
    // change shows even with equal time and size. The time is in nanoseconds: 2 s and 5 ns give
    // 2000000005.
    return {true, st.st_dev, st.st_ino,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_size};
}

// The caller holds lock_. False comes from the call that meets a file it cannot read or parse, and
// persistent_ is then left empty.
bool QSUserDefaults::reloadIfChanged() {
    std::string path = folder_ + "/" + domain_ + ".plist";
    FileStamp now = stampOf(path);
    if (now == loadedStamp_) return true;
    // The stamp was taken before the read, so a change made during it still shows up at the next
    // call. Noting it before the outcome is known keeps an unreadable file from being read again
    // until it changes.
    loadedStamp_ = now;
    persistent_.clear();
    // A file that has vanished means no persistent settings, so the registered defaults show
    // through again.
    if (!now.exists) return true;
    auto data = readWholeFile(path);
    if (!data) {
        VLOG_ALWAYS("cannot read the settings file %@: %s", path, std::strerror(errno));
        return false;
    }
    std::string error;
    auto value = readPropertyList(*data, &error);
    if (value && value->asDictionary()) {
        persistent_ = std::move(*value->asDictionary());
        return true;
    }
    // Kept for the user rather than overwritten by the next change.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
    // The time in the name keeps files set aside in different seconds apart.
    std::string aside = path + ".corrupt-" + std::to_string(seconds);
    if (rename(path.c_str(), aside.c_str()) == 0) {
        VLOG_ALWAYS("the settings file %@ could not be read (%@); it was moved to %@", path,
                    value ? std::string("not a dictionary") : error, aside);
        // Nothing is left at the path now, and the empty stamp says so.
        loadedStamp_ = {};
        return false;
    }
    VLOG_ALWAYS("the settings file %@ could not be read (%@) nor moved aside: %s", path,
                value ? std::string("not a dictionary") : error, std::strerror(errno));
    return false;
}

void QSUserDefaults::registerDefaults(const PlistDictionary& defaults) {
    std::lock_guard l(lock_);
    // Merges by key: registering a=1, b=2 and then b=3 leaves a=1, b=3. These values are not
    // written to the file, since store saves persistent_ alone.
    for (const auto& [k, v] : defaults) registered_.insert_or_assign(k, v);
}

bool QSUserDefaults::registerDefaultsFromFile(const std::string& path) {
    auto data = readWholeFile(path);
    std::string error;
    auto value = data ? readPropertyList(*data, &error) : std::nullopt;
    if (!value || !value->asDictionary()) {
        VLOG_ALWAYS("cannot register the defaults in %@: %@", path, data ? error : std::string("unreadable"));
        return false;
    }
    // The lock is taken only in here, so reading the file holds up no other thread.
    registerDefaults(*value->asDictionary());
    return true;
}

std::optional<PlistValue> QSUserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard l(lock_);
    // A persistent value hides the registered one, and removing it brings the default back.
    if (auto it = persistent_.find(key); it != persistent_.end()) return it->second;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return std::nullopt;
}

// The caller holds lock_. The result and changed are separate answers: a failed write gives false
// with changed set, while removing a key that is not stored gives true with changed clear.
bool QSUserDefaults::store(const std::string& key, const std::optional<PlistValue>& value, bool& changed) {
    changed = false;
    if (value) {
        // A trial encoding of this one pair, thrown away. It refuses a value that cannot be
        // written before it enters persistent_, where it would make every later write of the whole
        // dictionary fail.
        try {
            (void)writeBinaryPropertyList(PlistDictionary{{key, *value}});
        } catch (const QSPropertyListWriteException& e) {
            VLOG_ALWAYS("the setting %@ was not changed: %@", key, e.reason());
            return false;
        }
    }
    // The whole dictionary is written back below, so changes another process made to the file must
    // be taken in first or they would be lost.
    reloadIfChanged();
    if (value)
        persistent_.insert_or_assign(key, *value);
    else if (persistent_.erase(key) == 0)
        return true;
    // Set as soon as memory has changed, so observers are told even when saving fails. Storing an
    // equal value counts as a change too.
    changed = true;
    std::string path = folder_ + "/" + domain_ + ".plist";
    if (auto made = tamo::files::createFolders(folder_, kFolderMode); !made) {
        VLOG_ALWAYS("cannot create the settings folder %@: %@", folder_, made.message);
        return false;
    }
    Bytes bytes = writeBinaryPropertyList(PlistValue(persistent_));
    auto written = writeFileAtomically(path, bytes, kDefaultsFileMode);
    if (!written) {
        // Kept in memory for this run; the next successful write stores it.
        VLOG_ALWAYS("cannot write the settings file %@: %@", path, written.message);
        return false;
    }
    // Remembering the stamp of the file just written keeps the next reload from reading it back.
    loadedStamp_ = stampOf(path);
    return true;
}

// Called after lock_ is released, so an observer can read or change settings from its callback.
void QSUserDefaults::postChange(const std::string& key) {
    QSNotificationCenter::defaultCenter().postNotificationName(QSUserDefaultsDidChangeNotification, this,
                                                               {{"key", std::any(key)}});
}

bool QSUserDefaults::setObject(const PlistValue& value, const std::string& key) {
    bool ok, changed;
    {
        std::lock_guard l(lock_);
        ok = store(key, value, changed);
    }
    if (changed) postChange(key);
    return ok;
}

bool QSUserDefaults::removeObjectForKey(const std::string& key) {
    bool ok, changed;
    {
        std::lock_guard l(lock_);
        // nullopt stands for removal. A key that has only a registered default is left alone, and
        // nothing is posted.
        ok = store(key, std::nullopt, changed);
    }
    if (changed) postChange(key);
    return ok;
}

std::optional<std::string> QSUserDefaults::stringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return std::nullopt;
    if (auto s = v->asString()) return *s;
    // Numbers read as their text, as the platform's defaults do.
    if (v->isNumber()) return v->description();
    return std::nullopt;
}

std::optional<PlistArray> QSUserDefaults::arrayForKey(const std::string& key) const {
    auto v = objectForKey(key);
    // There is no conversion, and no falling back either: a persistent value of another type still
    // hides a registered array, so the answer is nullopt. The dictionary and data getters do the
    // same.
    if (v && v->asArray()) return *v->asArray();
    return std::nullopt;
}

std::optional<PlistDictionary> QSUserDefaults::dictionaryForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->asDictionary()) return *v->asDictionary();
    return std::nullopt;
}

std::optional<Bytes> QSUserDefaults::dataForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->asData()) return *v->asData();
    return std::nullopt;
}

bool QSUserDefaults::boolForKey(const std::string& key) const {
    auto v = objectForKey(key);
    // A missing key reads as false, so a setting that should start out on needs a registered
    // default.
    return v && v->boolValue();
}

std::int64_t QSUserDefaults::integerForKey(const std::string& key) const {
    auto v = objectForKey(key);
    // A missing key and a stored 0 look alike here; objectForKey tells them apart.
    return v ? v->longLongValue() : 0;
}

double QSUserDefaults::doubleForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->doubleValue() : 0;
}

PlistDictionary QSUserDefaults::dictionaryRepresentation() const {
    std::lock_guard l(lock_);
    // Laying the persistent values over the registered ones gives the same precedence as
    // objectForKey.
    PlistDictionary out = registered_;
    for (const auto& [k, v] : persistent_) out.insert_or_assign(k, v);
    return out;
}

PlistDictionary QSUserDefaults::persistentDomain() const {
    std::lock_guard l(lock_);
    return persistent_;
}

std::optional<PlistDictionary> QSUserDefaults::persistentDomainForName(const std::string& domain) const {
    // An unsuitable name is an ordinary nullopt here, not an assertion as in reconfigure.
    if (!isSafePathComponent(domain)) return std::nullopt;
    std::string folder;
    {
        std::lock_guard l(lock_);
        // The folder is copied so that the file can be read without the lock. The file is read
        // anew on each call, and persistent_ plays no part, even for this object's own domain.
        folder = folder_;
    }
    auto data = readWholeFile(folder + "/" + domain + ".plist");
    if (!data) return std::nullopt;
    auto value = readPropertyList(*data);
    if (!value || !value->asDictionary()) return std::nullopt;
    return std::move(*value->asDictionary());
}

bool QSUserDefaults::synchronize() {
    std::lock_guard l(lock_);
    // This only reads, since store has already tried to write each change as it was made.
    return reloadIfChanged();
}
