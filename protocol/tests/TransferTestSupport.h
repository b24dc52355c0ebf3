// Helpers of the transfer-stream tests: real files with resource forks in a
// temporary folder, file records for incoming items and draining a stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/QSBytes.h"
#include "platform/files/MacMetadataStore.h"
#include "protocol/TAFileInfo.h"
#include "protocol/TAStreamSource.h"
#include "testing/MacTree.h"
#include "testing/TempDir.h"

namespace tamo::transfer_test {

using tamo::testing::macTreePattern;
using tamo::testing::resourceForkOf;

inline Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A file whose data fork and resource fork hold the given bytes.
inline std::string makeMacFile(const tamo::testing::TempDir& dir, const std::string& relative, const Bytes& data,
                               const Bytes& fork) {
    std::string path = dir.writeFile(relative, data);
    if (!fork.empty()) {
        auto r = tamo::files::writeResourceFork(path, 0, fork);
        EXPECT_TRUE(r) << r.message;
    }
    return path;
}

// The record a sender makes of a file on its disk.
inline std::shared_ptr<TAFileInfo> infoOf(const std::string& path) {
    auto info = TAFileInfo::infoWithFile(path, false);
    EXPECT_TRUE(info) << path;
    return info;
}

// A record for an incoming Mac file of the given fork lengths.
inline std::shared_ptr<TAFileInfo> macFileInfo(const std::string& name, std::uint64_t dataLength,
                                               std::uint64_t forkLength) {
    auto info = std::make_shared<TAFileInfo>();
    info->setFileName(name);
    info->setNodeType(2);
    info->setDataForkLength(dataLength);
    info->setResourceForkLength(forkLength);
    info->setTotalStreamLength(dataLength + forkLength);
    info->setPermissions(0644);
    return info;
}

// Every piece a source serves until it answers empty.
inline std::vector<Bytes> drain(TAStreamSource& source, std::uint32_t pieceSize = TAStreamSource::kTransferPieceSize) {
    std::vector<Bytes> pieces;
    while (auto piece = source.provideDataOfLength(pieceSize)) pieces.push_back(std::move(*piece));
    return pieces;
}

inline Bytes joined(const std::vector<Bytes>& pieces) {
    Bytes out;
    for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::vector<std::size_t> sizesOf(const std::vector<Bytes>& pieces) {
    std::vector<std::size_t> sizes;
    for (const auto& p : pieces) sizes.push_back(p.size());
    return sizes;
}

}  // namespace tamo::transfer_test
