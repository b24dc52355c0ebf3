/*
 * Checks an update archive and unpacks it with the system's tar, reading it through an open
 * descriptor. The digest and signature functions rewind that descriptor and move its position, so
 * whoever reads next has to rewind again. expandArchive runs tar twice through runTar: first a
 * listing, whose names and sizes are judged before anything is written, then the expansion, whose
 * result checkExpandedTree judges on disk. Failures come back as an empty text, no value, false or
 * an ExpansionResult with its reason.
 */
#include "updater/OrrowfellUpdateArchive.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <pthread.h>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include <openssl/evp.h>

#include "foundation/QSDigest.h"

extern char** environ;

namespace orrowfell::update {

namespace {

// Closes its descriptor at the end of the scope, which covers the early returns of runTar; -1
// means there is nothing to close. It must not be copied, as both copies would close the same
// number.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// PATH is not searched. When neither place has an executable tar the first path is still returned,
// and the spawn then reports why it cannot start.
std::string tarProgram() {
    for (const char* p : {"/usr/bin/tar", "/bin/tar"})
        if (::access(p, X_OK) == 0) return p;
    return "/usr/bin/tar";
}

// status is tar's exit code, and -1 stands both for a tar that never started and for one ended by
// a signal, so success is 0 alone. output mixes standard output and standard error.
struct TarRun {
    int status = -1;
    std::string output;
    bool stopped = false;  // the feeder asked to stop
};

// Runs tar with `args`. With `feedFrom` >= 0 and `feed` set, the archive is
// written to tar's standard input chunk by chunk; otherwise `stdinFd` is its
// standard input as it is. Standard output and error are collected.
TarRun runTar(const std::vector<std::string>& args, int stdinFd, bool feed, std::size_t chunkBytes,
              const std::function<bool(std::uint64_t)>& progress) {
    TarRun run;
    int out[2], in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    FdCloser outRead{out[0]}, outWrite{out[1]};
    FdCloser inRead, inWrite;
    if (feed) {
        if (::pipe2(in, O_CLOEXEC) != 0) return run;
        inRead.fd = in[0];
        inWrite.fd = in[1];
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe ends are close-on-exec but the copies made by dup2 are not, so tar holds the pipes
    // only as 0, 1 and 2. A stray copy of the input's write end inside tar would keep it from ever
    // seeing the end of its input.
    posix_spawn_file_actions_adddup2(&actions, feed ? in[0] : stdinFd, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> argv{tarProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // The pointers lead into argv's strings, so argv must not change from here until the spawn has
    // returned.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, which is why rc and not errno goes into the
    // message.
    int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        run.output = std::string("tar could not be started: ") + std::strerror(rc);
        return run;
    }
    ::close(outWrite.fd);
    // Our copy has to go, or the read end would never report end of file after tar exits. The -1
    // keeps FdCloser from closing a number that may by then belong to another descriptor.
    outWrite.fd = -1;
    // Only tar may hold the read end, so that a write after its exit fails instead of filling the
    // pipe. The write end is made non-blocking because a blocked write here, while tar waits for
    // room in its output pipe, would stop both sides for good.
    if (feed) {
        ::close(inRead.fd);
        inRead.fd = -1;
        ::fcntl(inWrite.fd, F_SETFL, O_NONBLOCK);
    }
    // Without feeding, inWrite stays at -1 and the chunk is never used, so a size of 0 is fine in
    // that case.
    std::vector<char> chunk(chunkBytes);
    std::size_t pending = 0, offset = 0;
    std::uint64_t fed = 0;
    bool outputOpen = true;
    // A child that stops reading must not kill us on the next write: the
    // signal is blocked for this thread only (the process's dispositions
    // are not ours to change from a worker) and a pending one taken away.
    sigset_t pipeSignal, previousMask;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // Done after the spawn on purpose: a child inherits the mask of the thread that starts it, and
    // tar should not run with SIGPIPE blocked.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
    while (outputOpen || inWrite.fd >= 0) {
        // The next chunk is read only when the last one is written in full, so at most one chunk
        // is held in memory.
        if (inWrite.fd >= 0 && pending == 0) {
            ssize_t n = ::read(stdinFd, chunk.data(), chunk.size());
            if (n <= 0 || (progress && !progress(fed))) {
                // progress is not asked once the read returns 0 or less, so a positive count here
                // means it refused. Closing the input lets tar run to its end, and the loop goes
                // on collecting its output until then.
                run.stopped = n > 0;
                ::close(inWrite.fd);
                inWrite.fd = -1;
                continue;
            }
            pending = static_cast<std::size_t>(n);
            offset = 0;
        }
        pollfd fds[2];
        nfds_t count = 0;
        if (outputOpen) fds[count++] = {outRead.fd, POLLIN, 0};
        if (inWrite.fd >= 0) fds[count++] = {inWrite.fd, POLLOUT, 0};
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            // Matched by descriptor and not by position: once the output is closed, the input pipe
            // takes fds[0].
            if (fds[i].fd == outRead.fd && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                ssize_t n = ::read(outRead.fd, buffer, sizeof buffer);
                if (n > 0) run.output.append(buffer, static_cast<std::size_t>(n));
                else if (n == 0 || errno != EINTR) outputOpen = false;
            } else if (fds[i].fd == inWrite.fd && fds[i].revents) {
                ssize_t n = ::write(inWrite.fd, chunk.data() + offset, pending);
                if (n > 0) {
                    // A write may take only part of the chunk: with 4096 bytes pending and 1000
                    // taken, offset becomes 1000 and 3096 wait for the next round.
                    offset += static_cast<std::size_t>(n);
                    pending -= static_cast<std::size_t>(n);
                    fed += static_cast<std::uint64_t>(n);
                    if (pending == 0 && progress && !progress(fed)) {
                        run.stopped = true;
                        ::close(inWrite.fd);
                        inWrite.fd = -1;
                    }
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    ::close(inWrite.fd);  // tar ended early; its status says why
                    inWrite.fd = -1;
                }
            }
        }
    }
    // A SIGPIPE raised by a write above is still pending. It must be taken before the old mask
    // returns, since unblocking it first would deliver it.
    timespec noWait{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    int status = 0;
    // Collects the child so that no zombie stays behind; a wait interrupted by a signal is started
    // again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Empties the folder but keeps the folder itself.
void removeContents(const std::string& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) std::filesystem::remove_all(entry.path(), ec);
}

// Links that point out, hard links to files outside (more links than the
// folder holds) and anything but files, folders and links.
std::string checkExpandedTree(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // seen counts the names found here for each file, links holds the count the file system
    // reports. Two names inside for one file give 2 and 2, which passes; one name inside and one
    // elsewhere give 1 and 2, which is refused.
    std::map<std::pair<dev_t, ino_t>, nlink_t> seen;
    std::map<std::pair<dev_t, ino_t>, nlink_t> links;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; it != end; it.increment(ec)) {
        if (ec) return "the expanded update could not be read";
        struct stat st {};
        std::string path = it->path().string();
        // lstat describes a link itself and not its target. The iterator does not enter linked
        // folders either, so the walk stays within the tree.
        if (::lstat(path.c_str(), &st) != 0) return "the expanded update could not be read";
        // Needs folder without a trailing slash, because the one character after it is dropped as
        // the separator: with /tmp/u, the path /tmp/u/a/l becomes a/l.
        std::string relative = path.substr(folder.size() + 1);
        if (S_ISLNK(st.st_mode)) {
            std::error_code linkError;
            std::string target = fs::read_symlink(it->path(), linkError).string();
            if (linkError || !isContainedLinkTarget(relative, target)) return "a link leaves the update: " + relative;
        } else if (S_ISREG(st.st_mode)) {
            auto key = std::make_pair(st.st_dev, st.st_ino);
            ++seen[key];
            links[key] = st.st_nlink;
        } else if (!S_ISDIR(st.st_mode)) {
            return "the update holds an item that is no file, folder or link: " + relative;
        }
    }
    for (const auto& [key, count] : seen)
        if (links[key] > count) return "a hard link leaves the update";
    return {};
}

}  // namespace

// White space is dropped first so that the length test counts only the encoded characters. An
// empty text gives zero bytes and not an absent value, so callers still have to check the length,
// as verifyUpdateSignature does.
std::optional<Bytes> decodeBase64(const std::string& text) {
    std::string compact;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    if (compact.size() % 4 != 0) return std::nullopt;
    // Four characters make three bytes, and three more are spare. A 32-byte key is 44 characters
    // long, so the buffer has 36 bytes and is cut to 32 below.
    Bytes out(compact.size() / 4 * 3 + 3);
    std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free);
    if (!ctx) return std::nullopt;
    EVP_DecodeInit(ctx.get());
    int written = 0, tail = 0;
    if (EVP_DecodeUpdate(ctx.get(), out.data(), &written, reinterpret_cast<const unsigned char*>(compact.data()),
                         static_cast<int>(compact.size())) < 0)
        return std::nullopt;
    if (EVP_DecodeFinal(ctx.get(), out.data() + written, &tail) < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(written + tail));
    return out;
}

// The signature covers exactly these bytes, final newline included. Any change to the wording or
// spacing makes signatures over the present form fail.
std::string signedUpdateStatement(const std::string& version, const std::string& sha256Hex) {
    return "Orrowfell software update\nversion: " + version + "\nsha256: " + sha256Hex + "\n";
}

// Reads in blocks of 64 KB, so the archive's size does not matter for memory. The descriptor must
// be seekable and is left at its end. A success always has 64 digits, even for an empty file, so
// the empty text is free to mean failure.
std::string sha256HexOfDescriptor(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
    std::vector<unsigned char> buffer(65536);
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xa7 becomes "a7".
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// The file itself is not what is signed: its digest is computed afresh from the descriptor and
// placed in the statement with the version, so a change to either makes the check fail. Wrong key
// or signature lengths and an empty version are turned down before any reading.
bool verifyUpdateSignature(int fd, const std::string& version, const Bytes& publicKey, const Bytes& signature) {
    if (publicKey.size() != 32 || signature.size() != 64 || version.empty()) return false;
    std::string digest = sha256HexOfDescriptor(fd);
    if (digest.empty()) return false;
    const std::string statement = signedUpdateStatement(version, digest);
    bool ok = false;
    if (EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size())) {
        if (EVP_MD_CTX* ctx = EVP_MD_CTX_new()) {
            // Ed25519 does its own hashing, so no digest is named and the whole statement goes in
            // with one call. Both results are compared with 1 because OpenSSL reports some errors
            // as negative values, which would count as true.
            ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                 EVP_DigestVerify(ctx, signature.data(), signature.size(),
                                  reinterpret_cast<const unsigned char*>(statement.data()), statement.size()) == 1;
            EVP_MD_CTX_free(ctx);
        }
        EVP_PKEY_free(key);
    }
    return ok;
}

// An empty text means the rewind or the digest failed, so test for it before comparing.
std::string md5HexOfDescriptor(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return {};
    auto digest = qsMD5OfDescriptor(fd);
    if (!digest) return {};
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (auto b : *digest) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

std::optional<std::string> tarCompressionFlag(const std::string& archivePath) {
    // Only the last path component counts, so a dot in a folder's name is not taken for an
    // extension. Without a slash, rfind gives npos, and adding 1 wraps to 0, which keeps the whole
    // name.
    std::string name = archivePath.substr(archivePath.rfind('/') + 1);
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    // Case is ignored, so TBZ works like tbz. Only the last extension is looked at: a name ending
    // in .tar.gz gives "gz" and therefore no flag.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "tbz") return "-j";
    if (ext == "tgz") return "-z";
    return std::nullopt;
}

// Compares whole components, so "a..b/c" passes while "a/../b" is refused even though it would end
// up inside.
bool isContainedMemberName(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (name.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0 &&
            (slash == std::string::npos ? name.size() - start : slash - start) == 2)
            return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

// Counts folder levels on the text alone. For a link at a/b/l the depth starts at 2: the target
// ../../c goes 1, 0, 1 and passes, while ../../../c reaches -1 and is refused. Stopping at the
// first negative value matters, as a later component could bring the count back up.
bool isContainedLinkTarget(const std::string& linkPath, const std::string& target) {
    if (target.empty() || target.front() == '/') return false;
    // Depth of the folder holding the link, then walk the target's components.
    int depth = 0;
    for (char c : linkPath)
        if (c == '/') ++depth;
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t slash = target.find('/', start);
        std::string part = target.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

// chunkBytes must be above zero, because a read of zero bytes looks like the end of the archive.
// progress is called on the calling thread, between writes to tar.
ExpansionResult expandArchive(int fd, const std::string& compressionFlag, const std::string& folder,
                              std::size_t chunkBytes, const std::function<bool(std::uint64_t fed)>& progress,
                              const ExpansionLimits& limits) {
    ExpansionResult result;
    // An earlier digest leaves the shared position at the end, and tar would then find nothing to
    // list.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        result.failure = "the archive could not be read";
        return result;
    }
    // The verbose listing, names in C quoting so each line reads without
    // doubt: mode, owner, size, date, time, then the quoted name (and for
    // links what they point at, which the tree check judges afterwards).
    TarRun list = runTar({"-t", "-v", compressionFlag, "--numeric-owner", "--quoting-style=c", "-f", "-"}, fd, false, 0, {});
    if (list.status != 0) {
        result.failure = "tar could not list the archive: " + list.output;
        return result;
    }
    std::uint64_t members = 0, bytes = 0;
    std::size_t start = 0;
    while (start < list.output.size()) {
        std::size_t end = list.output.find('\n', start);
        std::string line = list.output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? list.output.size() : end + 1;
        if (line.empty()) continue;
        std::size_t quote = line.find('"');
        std::size_t close = quote;
        while (close != std::string::npos) {
            // Looks for the closing quote and steps over escaped characters. In "a\"b" the
            // backslash at index 2 skips the quote at 3, and the search ends at index 5.
            close = line.find_first_of("\\\"", close + 1);
            if (close == std::string::npos || line[close] == '"') break;
            ++close;  // the escaped character
        }
        // tar's error output is in the same text, so a warning line without a quoted name also
        // ends here and refuses the archive.
        if (quote == std::string::npos || close == std::string::npos) {
            result.failure = "the archive's listing could not be read: " + line;
            return result;
        }
        // Escapes only stand for characters other than "/" and ".", so the
        // quoted form shows every component as it is.
        std::string name = line.substr(quote + 1, close - quote - 1);
        if (!isContainedMemberName(name)) {
            result.failure = "a member leaves the update: " + name;
            return result;
        }
        std::string fields = line.substr(0, quote);
        std::size_t at = fields.find_first_not_of(' ');
        // Skips mode and owner to reach the size. In "-rw-r--r-- 0/0 1234 ..." the position goes
        // from 0 to 11 to 15, and strtoull stops at the space after 1234.
        for (int skip = 0; skip < 2 && at != std::string::npos; ++skip)
            at = fields.find_first_not_of(' ', fields.find(' ', at));
        std::uint64_t size = at == std::string::npos ? 0 : std::strtoull(fields.c_str() + at, nullptr, 10);
        ++members;
        bytes += size;
        // Tested for each member, so the running sum is still within the limit when the next size
        // is added. The test of size alone catches a value so large that the sum wraps round.
        // Reaching a limit exactly is accepted.
        if (members > limits.maximumMembers || bytes > limits.maximumBytes || size > limits.maximumBytes) {
            result.failure = "the update would expand to more than this program accepts";
            return result;
        }
    }
    // tar read the listing through a copy of this descriptor, which shares its position, so it has
    // to go back to the start.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        result.failure = "the archive could not be read";
        return result;
    }
    // The first option leaves the files to the user running the program and not to the owner
    // recorded in the archive; the second applies the umask to the recorded modes.
    TarRun expand = runTar({"-x", compressionFlag, "--no-same-owner", "--no-same-permissions", "-C", folder, "-f", "-"},
                           fd, true, chunkBytes, progress);
    // Asked before the status, because a tar cut off in mid-archive usually fails too and the stop
    // would then be logged as a tar error.
    if (expand.stopped) {
        removeContents(folder);
        result.failure = "stopped";
        return result;
    }
    if (expand.status != 0) {
        removeContents(folder);
        result.failure = "tar failed: " + expand.output;
        return result;
    }
    // Link targets and link counts are judged on what tar really created, so this can run only
    // after the expansion.
    std::string refused = checkExpandedTree(folder);
    if (!refused.empty()) {
        removeContents(folder);
        result.failure = refused;
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace orrowfell::update
