/*
 * Makes a uniquely named folder, fills it on request and deletes the whole tree in the destructor;
 * the free functions read files back. Failing to create or write raises an exception, while the
 * destructor gathers its errors in an error_code and carries on, because a throw from there would
 * end the test program.
 */
#include "testing/TempDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace tamo::testing {

TempDir::TempDir(const std::string& prefix) {
    // An empty TMPDIR counts as unset, giving for example "/tmp/tamo-test-XXXXXX". mkdtemp
    // replaces the X's in place, so the pattern afterwards is the folder's real path.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a folder only on the next increment, so the rights added here are in
        // time for it. Links are passed over because permissions() follows them and would change a
        // folder outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The iterator visits only what is below path_, so the top folder needs its own call.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string TempDir::writeFile(const std::string& relative, const std::string& contents) const {
    return writeFile(relative, Bytes(contents.begin(), contents.end()));
}

std::string TempDir::writeFile(const std::string& relative, const Bytes& contents) const {
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    // A stream that failed to open ignores the write and stays failed, so the one check below
    // covers both cases.
    out.write(reinterpret_cast<const char*>(contents.data()), std::streamsize(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
    return p.string();
}

std::string TempDir::makeDir(const std::string& relative) const {
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p);
    return p.string();
}

Bytes readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readFileString(const std::string& path) {
    Bytes b = readFileBytes(path);
    return std::string(b.begin(), b.end());
}

std::string readTextIfAny(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    // A file that goes away while it is read (the /proc entry of a process
    // that ended) makes the stream throw: it reads as what had arrived.
    try {
        text.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
    }
    return text;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace tamo::testing
