/*
 * Moves bytes through system calls that may be interrupted or handle fewer bytes than asked, so
 * each transfer loop carries on from where the last call stopped. Both writers share writeAll, and
 * qsReadUnsignedLong rests on qsReadBytes. The remaining functions turn socket addresses into
 * text, sleep, and order ranges.
 */
#include "foundation/QSSystemAdditions.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "foundation/QSFormat.h"
#include "foundation/VarendalLogger.h"

long qsReadBytes(int fd, std::size_t n, void* buffer) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            // Bytes already read are reported as a short count instead of being lost, so -1 means
            // that nothing arrived before the error.
            return got ? static_cast<long>(got) : -1;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<long>(got);
}

std::optional<std::uint32_t> qsReadUnsignedLong(int fd) {
    std::uint8_t b[4];
    // A read error also ends here, and any bytes read before a short end are already consumed from
    // the descriptor.
    if (qsReadBytes(fd, 4, b) != 4) return std::nullopt;
    // Widened before shifting, because a byte of 0x80 or more shifted by 24 would overflow int.
    // The bytes 0, 0, 1, 2 give 258.
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

bool qsPreadFully(int fd, void* buffer, std::size_t n, std::uint64_t offset) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (n > 0) {
        ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended early; errno is not set in that case, and the buffer may be
        // partly filled.
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

namespace {
// One loop for both writers: `writeAt` writes at the offset (ignored by a
// sequential write) and answers what write(2) would.
template <typename WriteAt>
bool writeAll(std::span<const std::uint8_t> bytes, std::uint64_t offset, WriteAt writeAt) {
    while (!bytes.empty()) {
        ssize_t wrote = writeAt(bytes, offset);
        if (wrote < 0 && errno == EINTR) continue;
        // write sets no errno when it returns 0, and retrying could loop for ever, so this becomes
        // a failure with a definite error.
        if (wrote == 0) errno = EIO;
        if (wrote <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(wrote));
        offset += static_cast<std::uint64_t>(wrote);
    }
    return true;
}
}  // namespace

bool qsWriteFully(int fd, std::span<const std::uint8_t> bytes) {
    return writeAll(bytes, 0, [fd](std::span<const std::uint8_t> rest, std::uint64_t) {
        return ::write(fd, rest.data(), rest.size());
    });
}

bool qsPwriteFully(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    return writeAll(bytes, offset, [fd](std::span<const std::uint8_t> rest, std::uint64_t at) {
        return ::pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(at));
    });
}

std::size_t qsFillRandomBytes(void* buffer, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < n) {
        // A large request may be filled only in part, hence the loop.
        ssize_t r = ::getrandom(p + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    return got;
}

std::vector<std::string> qs_addressStrings(std::span<const sockaddr_storage> addresses) {
    std::vector<std::string> out;
    for (const auto& a : addresses) {
        // The family says which structure the storage holds; the cast below is valid for AF_INET
        // alone.
        if (a.ss_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
        char text[INET_ADDRSTRLEN];
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
            VLOG_DEBUG("ignoring error converting IP address to string.");
            continue;
        }
        // The port is stored in network byte order: bytes 0x1F 0x90 print as 8080.
        out.push_back(qsFormat("%@:%d", text, ntohs(in->sin_port)));
    }
    return out;
}

std::optional<std::string> qs_lastIPv4Address(std::span<const sockaddr_storage> addresses) {
    auto all = qs_addressStrings(addresses);
    if (all.empty()) return std::nullopt;
    return all.back();
}

void orrowFellSleepForSeconds(double seconds) {
    // Written as a negation so that NaN returns at once, along with zero and negative values.
    if (!(seconds > 0)) return;
    // The steady clock keeps the wait unaffected when the system time is changed.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds));
}

void sleepForSeconds(double seconds) {
    VLOG_DEBUG("Warning: this program is using the deprecated +[NSThread sleepForSeconds:] instead of the correct "
               "+[NSThread orrowFellSleepForSeconds:]. It should be updated. ");
    orrowFellSleepForSeconds(seconds);
}

int orrowFellCompareRangeLocations(const QSRange& a, const QSRange& b) {
    // Compared rather than subtracted, since the difference of unsigned locations would wrap.
    return a.location < b.location ? -1 : a.location > b.location ? 1 : 0;
}
