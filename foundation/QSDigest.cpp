/*
 * Feeds a descriptor to OpenSSL's MD5 block by block, so memory use stays at one buffer whatever
 * the file's size. The descriptor is read from where it stands and is neither rewound nor closed.
 */
#include "foundation/QSDigest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {
// Files are read for their digest in pieces of this size.
constexpr std::size_t kDigestReadSize = 64 * 1024;
}  // namespace

std::optional<Bytes> qsMD5OfDescriptor(int fd, std::uint64_t limit, std::uint64_t* hashed) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
    std::uint64_t done = 0;
    if (hashed) *hashed = 0;
    Bytes buf(static_cast<std::size_t>(std::min<std::uint64_t>(kDigestReadSize, limit)));
    while (done < limit) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), limit - done));
        ssize_t n = ::read(fd, buf.data(), want);
        if (n < 0) {
            // A signal broke in before any byte was read; the same read is tried again.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
        done += static_cast<std::uint64_t>(n);
        // Kept up to date per block, so after a read error it tells how far the hashing got.
        if (hashed) *hashed = done;
    }
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return std::nullopt;
    digest.resize(length);
    return digest;
}
