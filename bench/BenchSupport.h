// What the hand-run benchmarks share: the OpenSSH command lines against the
// private sshd, timing a shell command, test data on disk and a client set
// up to log in to that sshd with the plain key.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tamo::testing {
class SshdFixture;
}

namespace tamo::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// TAMO_BENCH_BYTES, else 1 GiB: the size of the one big file.
std::uint64_t benchBytes();
// TAMO_BENCH_RUNS, else `byDefault`: how many rounds a benchmark runs (1 at least).
int benchRuns(int byDefault);
// The value at percentile `p` (0 to 100) of `values`, the nearest one
// (50: the median); 0 when there are none.
double percentile(std::vector<double> values, double p);

// Options every OpenSSH client (ssh, scp, sftp) takes the same way: the
// cipher, the plain key, no host-key or configuration files.
std::string opensshOptions(const tamo::testing::SshdFixture& server, const std::string& cipher);
// "ssh ... user@127.0.0.1 " ready for a remote command, to the server's port
// or to `port` (a relay in front of it).
std::string sshCommand(const tamo::testing::SshdFixture& server, const std::string& cipher, int port = 0);

// Seconds `command` takes under /bin/sh; throws with its output when it fails
// or outlasts `limit`.
double timeCommand(const std::string& command, std::chrono::seconds limit = std::chrono::minutes(20));

// A file of `size` bytes of pseudo-random data, different for every file
// written (a repeating pattern would let a copy that misplaces whole blocks
// pass, and compresses where no real data does).
void writeFile(const std::string& path, std::uint64_t size);
// The first difference between the file or folder `original` and its
// `copy`, byte for byte, every file and folder of both (links compared as
// links); empty when they are the same.
std::string firstDifference(const std::string& original, const std::string& copy);
// Hands `path` (not following a link) to the server's test user.
void chownToUser(const tamo::testing::SshdFixture& server, const std::string& path);

// Marks this thread as the main one and points the client's defaults at the
// server: public-key login with the plain key, its host key known.
void setUpClient(const tamo::testing::SshdFixture& server);
// Makes the client know the server's host key also at `port` of 127.0.0.1
// (a relay in front of it): host keys are known per host and port.
void knowHostKeyAt(const tamo::testing::SshdFixture& server, int port);

}  // namespace tamo::bench
