#include "bench/BenchSupport.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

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
    return env ? std::uint64_t(std::strtoull(env, nullptr, 10)) : std::uint64_t(1) << 30;
}

std::string opensshOptions(const SshdFixture& server, const std::string& cipher) {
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

void writeFile(const std::string& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
    for (std::uint64_t done = 0; done < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
        done += n;
    }
    ::close(fd);
}

void chownToUser(const SshdFixture& server, const std::string& path) {
    const passwd* pw = getpwnam(server.userName().c_str());
    if (!pw || ::lchown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed: " + path);
}

void setUpClient(const SshdFixture& server) {
    QSMainThread::markCurrentThreadAsMain();
    static tamo::testing::TempDir defaultsFolder;
    QSUserDefaults::configureStandardUserDefaults("com.varendal-works.tamo.bench", defaultsFolder.path());
    QSUserDefaults::standardUserDefaults().setBool(true, SSHIOManager::kUsePublicKeyDefault);
    knowHostKeyAt(server, server.port());
    SSHKeyImporter::importer()->setKeyFilePaths({server.keyPath(SshdFixture::Key::Plain)});
}

void knowHostKeyAt(const SshdFixture& server, int port) {
    auto& defaults = QSUserDefaults::standardUserDefaults();
    PlistDictionary known = defaults.dictionaryForKey(TAKnownHostsDefaultsKey).value_or(PlistDictionary{});
    known["[" + server.host() + "]:" + std::to_string(port)] = PlistValue(server.hostKeyText());
    defaults.setObject(PlistValue(known), TAKnownHostsDefaultsKey);
}

}  // namespace tamo::bench
