/*
 * Builds OpenSSH command lines as shell text, times them, writes random test data, compares copies
 * with their originals and prepares the client's defaults for the private sshd. sshCommand wraps
 * the option text of opensshOptions, and timeCommand passes a finished line to /bin/sh. Failed
 * commands, writes and ownership changes are thrown as std::runtime_error, while firstDifference
 * returns what it finds as text. The user defaults are shared by the process, so setUpClient has
 * to run before a caller adds another port with knowHostKeyAt.
 */
#include "bench/BenchSupport.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "foundation/QSMainThread.h"
#include "foundation/QSUserDefaults.h"
#include "session/SSHIOManager.h"
#include "session/SSHKeyImporter.h"
#include "session/TAConnection.h"
#include "testing/ProcessRunner.h"
#include "testing/SshdFixture.h"
#include "testing/TempDir.h"

using tamo::testing::SshdFixture;

namespace tamo::bench {

std::uint64_t benchBytes() {
    const char* env = std::getenv("TAMO_BENCH_BYTES");
    // Only an unset variable gives the default: text that starts with no number parses as 0, and
    // "1G" as 1.
    return env ? std::uint64_t(std::strtoull(env, nullptr, 10)) : std::uint64_t(1) << 30;
}

int benchRuns(int byDefault) {
    const char* env = std::getenv("TAMO_BENCH_RUNS");
    return std::max(1, env ? std::atoi(env) : byDefault);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Adding 0.5 before truncation rounds to the nearest rank: for 10 values, p = 90 gives 8.1 +
    // 0.5, so index 8, the ninth smallest. With an even count the median is the upper middle
    // value: 4 values give 1.5 + 0.5, index 2.
    const std::size_t index = std::min(values.size() - 1, std::size_t(p / 100.0 * double(values.size() - 1) + 0.5));
    return values[index];
}

std::string opensshOptions(const SshdFixture& server, const std::string& cipher) {
    // The port is left out because ssh takes it as -p but scp and sftp as -P. The leading space
    // lets the text follow a program name directly.
    return " -c " + cipher + " -i " + server.keyPath(SshdFixture::Key::Plain) +
           " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -o LogLevel=ERROR"
           " -F /dev/null";
}

std::string sshCommand(const SshdFixture& server, const std::string& cipher, int port) {
    return "/usr/bin/ssh -T" + opensshOptions(server, cipher) + " -p " + std::to_string(port ? port : server.port()) + " " +
           server.userName() + "@127.0.0.1 ";
}

double timeCommand(const std::string& command, std::chrono::seconds limit) {
    const auto start = Clock::now();
    auto result = tamo::testing::runProcess({"/bin/sh", "-c", command}, {}, {}, limit);
    const double seconds = secondsSince(start);
    if (result.exitCode != 0) throw std::runtime_error("command failed: " + command + "\n" + result.output);
    return seconds;
}

namespace {

// SplitMix64: fast, and every seed gives a stream of its own.
std::uint64_t nextRandom(std::uint64_t& state) {
    // The caller's state advances by an odd constant, so it runs through all 2^64 values before
    // one repeats.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

void writeFile(const std::string& path, std::uint64_t size) {
    static std::atomic<std::uint64_t> files{0};
    // The counter separates files that one process starts on the same clock tick, and the process
    // id separates processes running side by side.
    std::uint64_t state = (std::uint64_t(::getpid()) << 40) ^ (files++ * 0xD1B54A32D192ED03ULL) ^
                          std::uint64_t(Clock::now().time_since_epoch().count());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    // Rounded up to whole words: a size of 10 gives 2 words, of which the loop writes only 10
    // bytes. A size of 0 skips the loop and leaves an empty file.
    std::vector<std::uint64_t> block(std::size_t(std::min<std::uint64_t>(size, 1 << 20) + 7) / 8);
    for (std::uint64_t done = 0; done < size;) {
        for (auto& word : block) word = nextRandom(state);
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size() * 8, size - done));
        // A short write counts as a failure too; the partial file stays on disk.
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        done += n;
    }
    ::close(fd);
}

std::string firstDifference(const std::string& original, const std::string& copy) {
    namespace fs = std::filesystem;
    const auto sameFile = [](const fs::path& a, const fs::path& b) -> std::string {
        std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
        if (!x || !y) return "cannot read " + (x ? b : a).string();
        std::vector<char> p(1 << 20), q(1 << 20);
        for (std::uint64_t at = 0;;) {
            x.read(p.data(), std::streamsize(p.size()));
            y.read(q.data(), std::streamsize(q.size()));
            const auto n = x.gcount(), m = y.gcount();
            // The lengths are compared first, so a copy that ends early is reported even if all
            // its bytes match.
            if (n != m || !std::equal(p.begin(), p.begin() + n, q.begin()))
                return b.string() + " differs from " + a.string() + " within bytes " + std::to_string(at) + " to " +
                       std::to_string(at + std::uint64_t(std::max(n, m)));
            // The end shows as an empty read on both sides: two equal 3-byte files match once at 3
            // bytes, then both read 0.
            if (n == 0) return {};
            at += std::uint64_t(n);
        }
    };
    const auto sameItem = [&](const fs::path& a, const fs::path& b) -> std::string {
        // symlink_status looks at the link itself, so a link replaced by a copy of its target
        // counts as a different kind.
        const auto ta = fs::symlink_status(a).type(), tb = fs::symlink_status(b).type();
        if (tb == fs::file_type::not_found) return b.string() + " is missing";
        if (ta != tb) return b.string() + " is not of the kind of " + a.string();
        if (ta == fs::file_type::symlink)
            return fs::read_symlink(a) == fs::read_symlink(b) ? std::string() : b.string() + " leads elsewhere";
        return ta == fs::file_type::regular ? sameFile(a, b) : std::string();
    };
    if (auto d = sameItem(original, copy); !d.empty() || !fs::is_directory(original)) return d;
    std::uint64_t originals = 0;
    for (const auto& entry : fs::recursive_directory_iterator(original)) {
        ++originals;
        if (auto d = sameItem(entry.path(), fs::path(copy) / fs::relative(entry.path(), original)); !d.empty())
            return d;
    }
    // The walk above finds only what is missing or different in the copy. Once it passes, a higher
    // count here means extra items, such as 4 against 3.
    std::uint64_t copies = 0;
    for (auto it = fs::recursive_directory_iterator(copy); it != fs::recursive_directory_iterator(); ++it) ++copies;
    if (copies != originals)
        return copy + " holds " + std::to_string(copies) + " items, " + original + " " + std::to_string(originals);
    return {};
}

void chownToUser(const SshdFixture& server, const std::string& path) {
    const passwd* pw = getpwnam(server.userName().c_str());
    // Changes this one item only; a folder's contents keep their owner.
    if (!pw || ::lchown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed: " + path);
}

void setUpClient(const SshdFixture& server) {
    QSMainThread::markCurrentThreadAsMain();
    // Static, so the folder object outlives this call and a second call uses the same path.
    static tamo::testing::TempDir defaultsFolder;
    QSUserDefaults::configureStandardUserDefaults("com.varendal-works.tamo.bench", defaultsFolder.path());
    QSUserDefaults::standardUserDefaults().setBool(true, SSHIOManager::kUsePublicKeyDefault);
    knowHostKeyAt(server, server.port());
    SSHKeyImporter::importer()->setKeyFilePaths({server.keyPath(SshdFixture::Key::Plain)});
}

void knowHostKeyAt(const SshdFixture& server, int port) {
    auto& defaults = QSUserDefaults::standardUserDefaults();
    // The whole dictionary is read, extended and stored back, which keeps entries for other ports;
    // the same host and port are overwritten.
    PlistDictionary known = defaults.dictionaryForKey(TAKnownHostsDefaultsKey).value_or(PlistDictionary{});
    known["[" + server.host() + "]:" + std::to_string(port)] = PlistValue(server.hostKeyText());
    defaults.setObject(PlistValue(known), TAKnownHostsDefaultsKey);
}

}  // namespace tamo::bench
