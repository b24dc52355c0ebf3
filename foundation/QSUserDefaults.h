// The user's settings of one program, by key: values the program registered
// as defaults, overridden by values the user changed, which are kept in one
// binary property list per domain: <configuration folder>/<domain>.plist,
// the folder being $XDG_CONFIG_HOME/Tamo, else ~/.config/Tamo.
//
// Every change is written at once, atomically (temporary file, then
// rename), after reading back changes that another process made to the
// file meanwhile, so two programs sharing a domain do not undo each
// other's keys. A file that cannot be read as a property list is moved
// aside (".corrupt-<seconds>") rather than overwritten, so nothing is lost.
//
// Thread-safe. After each change QSUserDefaultsDidChangeNotification is
// posted on the default notification centre, on the changing thread, with
// this object as sender and the key under "key" in the user info.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

#include "foundation/PlistValue.h"

inline constexpr const char* QSUserDefaultsDidChangeNotification = "NSUserDefaultsDidChangeNotification";

class QSUserDefaults {
public:
    // The application's identifier, the domain of the standard defaults.
    static constexpr const char* kApplicationIdentifier = "com.varendal-works.tamo";

    // A defaults object for `domain`, stored in `folder` (created when first
    // written). Tests and the agent, which keeps its own small file in its
    // install folder, make their own.
    QSUserDefaults(std::string domain, std::string folder);
    QSUserDefaults(const QSUserDefaults&) = delete;
    QSUserDefaults& operator=(const QSUserDefaults&) = delete;

    // The process-wide defaults: the application identifier's domain in the
    // configuration folder, unless configureStandardUserDefaults said otherwise.
    static QSUserDefaults& standardUserDefaults();
    // Points the standard defaults at another domain and folder (an empty
    // folder: the configuration folder); its values are read again.
    static void configureStandardUserDefaults(const std::string& domain, const std::string& folder = "");
    // $XDG_CONFIG_HOME/Tamo, else ~/.config/Tamo.
    static std::string configurationFolder();

    std::string domain() const;
    std::string filePath() const;

    // Merged into the registered defaults, which are never stored.
    void registerDefaults(const PlistDictionary& defaults);
    // Registers the dictionary stored in a property-list file ("defaultDefaults").
    bool registerDefaultsFromFile(const std::string& path);

    // The stored value, else the registered one.
    std::optional<PlistValue> objectForKey(const std::string& key) const;
    // Answers false (and changes nothing) when the value cannot be stored
    // (a string that is not UTF-8) or the file cannot be written; the
    // failure is logged.
    bool setObject(const PlistValue& value, const std::string& key);
    bool removeObjectForKey(const std::string& key);

    // Typed readings; a value of another type reads as absent (for the
    // typed containers and texts) or converts as numbers and texts do.
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<PlistArray> arrayForKey(const std::string& key) const;
    std::optional<PlistDictionary> dictionaryForKey(const std::string& key) const;
    std::optional<Bytes> dataForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    bool setBool(bool value, const std::string& key) { return setObject(PlistValue(value), key); }
    bool setInteger(std::int64_t value, const std::string& key) { return setObject(PlistValue(value), key); }
    bool setDouble(double value, const std::string& key) { return setObject(PlistValue(value), key); }

    // Registered defaults overlaid with the stored values.
    PlistDictionary dictionaryRepresentation() const;
    // The stored values of this domain, or of another domain in the same
    // folder (empty when it has no file or it cannot be read).
    PlistDictionary persistentDomain() const;
    std::optional<PlistDictionary> persistentDomainForName(const std::string& domain) const;

    // Picks up what other processes wrote. Changes are written as they are
    // made, so there is nothing to flush; answers false when the file exists
    // but cannot be read.
    bool synchronize();

private:
    struct FileStamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        std::int64_t mtimeNs = 0;
        off_t size = 0;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };

    void reconfigure(const std::string& domain, const std::string& folder);
    // All below: lock_ held.
    bool reloadIfChanged();
    // `changed` tells whether the value in memory changed.
    bool store(const std::string& key, const std::optional<PlistValue>& value, bool& changed);
    FileStamp stampOf(const std::string& path) const;
    void postChange(const std::string& key);

    mutable std::mutex lock_;
    std::string domain_;           // guarded by lock_ (changes only in reconfigure)
    std::string folder_;           // guarded by lock_
    PlistDictionary registered_;   // guarded by lock_
    PlistDictionary persistent_;   // guarded by lock_
    FileStamp loadedStamp_;        // guarded by lock_: the file as last read or written
};
