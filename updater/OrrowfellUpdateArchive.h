// The update archive's checks and expansion, as plain functions the
// updater's expansion worker calls: its signature against the maker's key,
// its digest, and tar run from an argument vector (never a shell) into a
// fresh private folder, refusing members that would leave that folder.
// Any thread; no state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/QSBytes.h"

namespace orrowfell::update {

// Bytes of base64 text (white space allowed), or nothing when it is not base64.
std::optional<Bytes> decodeBase64(const std::string& text);

// What the maker signs for one release: its version and the SHA-256 digest
// (lowercase hex) of its archive, so a signature vouches for both together
// and an old archive cannot be passed off as a newer version.
std::string signedUpdateStatement(const std::string& version, const std::string& sha256Hex);

// The lowercase hex SHA-256 digest of everything `fd` holds; empty on a read error.
std::string sha256HexOfDescriptor(int fd);

// Whether `signature` (64 bytes) is the Ed25519 signature by `publicKey`
// (32 bytes, raw) of the statement for `version` and everything `fd` holds.
bool verifyUpdateSignature(int fd, const std::string& version, const Bytes& publicKey, const Bytes& signature);

// The lowercase hex MD5 digest of everything `fd` holds; empty on a read error.
std::string md5HexOfDescriptor(int fd);

// tar's decompression flag for an archive's extension ("tbz" -> "-j",
// "tgz" -> "-z"), or nothing for a format this program cannot expand.
std::optional<std::string> tarCompressionFlag(const std::string& archivePath);

// Whether a member name stays inside the folder it is expanded into:
// relative, without a ".." component.
bool isContainedMemberName(const std::string& name);

// Whether a symbolic link at `linkPath` (relative to the expansion folder)
// pointing at `target` resolves inside that folder.
bool isContainedLinkTarget(const std::string& linkPath, const std::string& target);

struct ExpansionResult {
    bool ok = false;
    std::string failure;  // for the log: tar's own words or the refused member
};

// The most an expansion may make: bytes of all members together, and members.
struct ExpansionLimits {
    std::uint64_t maximumBytes;
    std::uint64_t maximumMembers;
};

// Expands what `fd` holds (from its start) into `folder`, which must be new
// and empty. First lists the members and refuses the archive when one would
// leave the folder or when they would exceed `limits`; then feeds the archive to tar in chunks, calling
// `progress` with the bytes fed so far (answering false stops); then
// refuses links that point out of the folder and anything but files,
// folders and links. On failure the folder's contents are removed.
ExpansionResult expandArchive(int fd, const std::string& compressionFlag, const std::string& folder,
                              std::size_t chunkBytes, const std::function<bool(std::uint64_t fed)>& progress,
                              const ExpansionLimits& limits);

}  // namespace orrowfell::update
