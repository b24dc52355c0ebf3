// A small tree of real files carrying every piece of Mac metadata a transfer
// must keep (data and resource forks, Finder information, comments,
// creation and modification dates, permissions with a setuid bit, the locked
// state, a nested folder, a symbolic link, an empty file with no metadata,
// a package),
// and a snapshot of a tree to compare a copy with, item by item.
//
// Header only: the tests that use it link the files layer already.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/QSBytes.h"
#include "platform/files/MacMetadataStore.h"
#include "testing/TempDir.h"

namespace tamo::testing {

// n bytes of a pattern that differs per seed, so misplaced bytes show.
inline Bytes macTreePattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t((i * 7 + seed + i / 251) & 0xFF);
    return b;
}

// The whole resource fork of the file; empty when it has none.
inline Bytes resourceForkOf(const std::string& path) {
    std::uint64_t length = 0;
    if (!tamo::files::resourceForkLength(path, length) || length == 0) return {};
    Bytes out;
    EXPECT_TRUE(tamo::files::readResourceFork(path, 0, static_cast<std::size_t>(length), out)) << path;
    return out;
}

struct MacTreeItem {
    char kind = '?';  // 'f' file, 'd' folder, 'l' link
    Bytes data;
    Bytes fork;
    Bytes finderInfo;  // 32 bytes, zeros when none
    std::string comment;
    std::optional<std::int64_t> creationDate;  // stored, else the birth time; ms since 1970
    std::int64_t modificationMs = 0;           // files and folders
    mode_t mode = 0;
    bool locked = false;
    std::string linkTarget;

    bool operator==(const MacTreeItem&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const MacTreeItem& i) {
        out << "{" << i.kind << " data " << i.data.size() << " fork " << i.fork.size() << " mode " << std::oct
            << i.mode << std::dec << " mtime " << i.modificationMs << " locked " << i.locked << " comment '"
            << i.comment << "' finder";
        for (auto b : i.finderInfo) out << ' ' << int(b);
        return out << " creation " << i.creationDate.value_or(-1) << " link '" << i.linkTarget << "'}";
    }
};

// Relative path → item, for everything under `root` (the root not included).
using MacTreeSnapshot = std::map<std::string, MacTreeItem>;

// Access and modification times to whole `seconds`, without following a link.
inline void setTimes(const std::string& path, std::int64_t seconds) {
    // Whole seconds: the transfer record carries dates to the second.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

namespace mactree_detail {

inline Bytes readAll(const std::string& path) {
    Bytes out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return out;
}


inline void writeFinder(const std::string& path, const char* type, const char* creator, std::uint16_t flags) {
    tamo::files::FinderInfo info{};
    for (int i = 0; i < 4; ++i) {
        info[i] = std::uint8_t(type[i]);
        info[4 + i] = std::uint8_t(creator[i]);
    }
    info[8] = std::uint8_t(flags >> 8);
    info[9] = std::uint8_t(flags);
    ASSERT_TRUE(tamo::files::writeFinderInfo(path, info)) << path;
}

}  // namespace mactree_detail

// Builds the tree in `root/name`; answers its path. Sizes may be raised to
// cross the partial file's buffer and many chunks.
inline std::string makeMacTree(const TempDir& root, const std::string& name = "tree",
                               std::size_t bigFileSize = 300000) {
    namespace fs = std::filesystem;
    using namespace mactree_detail;
    const std::string top = root.path() + "/" + name;
    fs::create_directories(top + "/sub/deep");

    root.writeFile(name + "/plain.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    EXPECT_TRUE(tamo::files::writeComment(top + "/plain.txt", "a comment"));
    EXPECT_TRUE(tamo::files::writeCreationDate(top + "/plain.txt", std::int64_t(946684800000)));

    const std::string mac = root.writeFile(name + "/mac.bin", macTreePattern(bigFileSize, 1));
    EXPECT_TRUE(tamo::files::writeResourceFork(mac, 0, macTreePattern(5000, 2)));
    writeFinder(mac, "TEXT", "ttxt", 0x0100);
    EXPECT_TRUE(tamo::files::writeCreationDate(mac, std::int64_t(1000000000000)));
    ::chmod(mac.c_str(), 04755);

    root.writeFile(name + "/empty", Bytes{});

    const std::string locked = root.writeFile(name + "/locked.txt", Bytes{'k'});
    ::chmod(locked.c_str(), 0444);

    const std::string inner = root.writeFile(name + "/sub/deep/inner.dat", macTreePattern(5000, 3));
    EXPECT_TRUE(tamo::files::writeResourceFork(inner, 0, macTreePattern(100, 4)));
    writeFinder(inner, "BINA", "????", 0);

    fs::create_symlink("plain.txt", top + "/link");

    // A package that names its own icon.
    fs::create_directories(top + "/Thing.app/Contents/Resources");
    fs::create_directories(top + "/Thing.app/Contents/MacOS");
    root.writeFile(name + "/Thing.app/Contents/Info.plist",
                   std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>CFBundleIconFile</key><string>Thing.icns</string></dict></plist>\n"));
    root.writeFile(name + "/Thing.app/Contents/Resources/Thing.icns", macTreePattern(700, 5));
    const std::string program = root.writeFile(name + "/Thing.app/Contents/MacOS/Thing", macTreePattern(3000, 6));
    ::chmod(program.c_str(), 0755);

    for (const char* file : {"/plain.txt", "/mac.bin", "/empty", "/locked.txt", "/sub/deep/inner.dat",
                             "/Thing.app/Contents/Info.plist", "/Thing.app/Contents/Resources/Thing.icns",
                             "/Thing.app/Contents/MacOS/Thing", "/Thing.app/Contents/Resources",
                             "/Thing.app/Contents/MacOS", "/Thing.app/Contents", "/Thing.app"})
        setTimes(top + file, 1200000000);
    EXPECT_TRUE(tamo::files::writeLocked(locked, true));
    EXPECT_TRUE(tamo::files::writeComment(top + "/sub", "folder comment"));
    EXPECT_TRUE(tamo::files::writeLocked(top + "/sub/deep", true));
    ::chmod((top + "/sub/deep").c_str(), 0700);
    ::chmod((top + "/sub").c_str(), 0750);
    setTimes(top + "/sub/deep", 1100000000);
    setTimes(top + "/sub", 1000000000);
    setTimes(top, 1300000000);
    return top;
}

inline MacTreeItem snapshotItem(const std::string& path) {
    using namespace mactree_detail;
    MacTreeItem item;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return item;
    if (S_ISLNK(st.st_mode)) {
        item.kind = 'l';
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n > 0) item.linkTarget.assign(target, std::size_t(n));
        return item;
    }
    item.kind = S_ISDIR(st.st_mode) ? 'd' : 'f';
    item.mode = st.st_mode & 07777;
    item.modificationMs = std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    if (item.kind == 'f') {
        item.data = readAll(path);
        item.fork = resourceForkOf(path);
    }
    tamo::files::FinderInfo finder{};
    if (!tamo::files::readFinderInfo(path, finder)) finder = {};
    item.finderInfo.assign(finder.begin(), finder.end());
    (void)tamo::files::readComment(path, item.comment);
    (void)tamo::files::readStoredCreationDate(path, item.creationDate);
    struct statx sx {};
    if (!item.creationDate && ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME))
        item.creationDate = std::int64_t(sx.stx_btime.tv_sec) * 1000;
    item.locked = tamo::files::isLocked(path);
    return item;
}

inline MacTreeSnapshot snapshotTree(const std::string& root) {
    namespace fs = std::filesystem;
    MacTreeSnapshot out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (tamo::files::isSidecarName(name)) continue;
        out[it->path().lexically_relative(root).string()] = snapshotItem(it->path().string());
    }
    out["."] = snapshotItem(root);
    return out;
}

// What a faithful copy of `source` holds: the same, with the set-id bits
// cleared (a peer's permissions never make a program run as someone else).
inline MacTreeSnapshot expectedCopyOf(MacTreeSnapshot source) {
    for (auto& [path, item] : source) item.mode &= ~mode_t(06000);
    return source;
}

// Item by item, so a failure names the item that differs.
inline void expectSameTree(const MacTreeSnapshot& expected, const MacTreeSnapshot& actual) {
    for (const auto& [path, item] : expected) {
        const auto it = actual.find(path);
        if (it == actual.end()) {
            ADD_FAILURE() << "missing: " << path;
            continue;
        }
        EXPECT_EQ(it->second, item) << path;
    }
    for (const auto& [path, item] : actual)
        if (!expected.count(path)) ADD_FAILURE() << "unexpected: " << path;
}

}  // namespace tamo::testing
