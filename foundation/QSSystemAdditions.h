// Small helpers over system objects: reading and writing whole buffers and
// big-endian words through a file descriptor, random bytes, the text addresses of a resolved network service, a blocking
// sleep, and ordering ranges by location. Stateless; any thread.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/QSStringAdditions.h"

// Reads up to n bytes from the descriptor into the buffer (fewer at the end
// of the file); answers how many were read, -1 on a read error.
long qsReadBytes(int fd, std::size_t n, void* buffer);
// Four bytes, most significant first; empty when fewer than four remain.
std::optional<std::uint32_t> qsReadUnsignedLong(int fd);
// Reads exactly n bytes at `offset` without moving the file position;
// false on a short read or an error.
bool qsPreadFully(int fd, void* buffer, std::size_t n, std::uint64_t offset);
// Writes all of `bytes`, resuming after signals and partial writes; false on
// an error, with errno set (EIO when the descriptor took nothing).
bool qsWriteFully(int fd, std::span<const std::uint8_t> bytes);
// The same at `offset`, without moving the file position.
bool qsPwriteFully(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);

// Fills the buffer from the kernel's random source, resuming after signals;
// answers how many bytes it filled (fewer than n only on an error, with errno
// set). Each caller decides what a short fill means for it.
std::size_t qsFillRandomBytes(void* buffer, std::size_t n);

// "%@:%d" (dotted address, port) for every IPv4 address of a resolved
// service, in order; other families are skipped.
std::vector<std::string> qs_addressStrings(std::span<const sockaddr_storage> addresses);
// The last of those, empty when there is none.
std::optional<std::string> qs_lastIPv4Address(std::span<const sockaddr_storage> addresses);

// Blocks the calling thread for that many seconds.
void orrowFellSleepForSeconds(double seconds);
// The older name: logs that it is deprecated, then sleeps the same way.
void sleepForSeconds(double seconds);

// -1, 0 or 1 by the ranges' start locations; lengths are ignored.
int orrowFellCompareRangeLocations(const QSRange& a, const QSRange& b);
