// Small helpers over system objects: reading big-endian words from a file
// descriptor, the text addresses of a resolved network service, a blocking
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
