// Serves the transfer stream of an item that is still being received: the
// stream bytes of its partial file from a start offset, up to what is on
// disk; once the partial file has become the final item, the rest of the
// same stream from a serializer of that item, so a reader never sees a seam.
//
// Made by TAPartialFile::newDataProvider(); pulled by one sending thread.
// The partial file drives it from the writer's thread (setBusy, the switch
// to a serializer, stop) while holding its own lock, so the provider asks
// the partial file for its header offset and writer before it takes its own
// lock and never while holding it. The provider keeps its partial file alive
// until it switches or stops; the partial file only remembers its providers.
//
// An empty answer means "nothing now": at the end of the stream, after
// stop(), or at once while the file is being completed or the writer is
// behind; the sender asks again after kRetryWait, waiting where it holds up
// nobody. A sender that announced a length
// sets it with setStreamLimit(): the provider then never serves a byte
// beyond it, even when the file has grown since.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/QSBytes.h"
#include "protocol/TAStreamSource.h"

class TAFileHandle;
class TAPartialFile;
class TASerializer;

class TAPartialFileDataProvider : public TAStreamSource {
public:
    // How long a sender waits before asking again after "nothing now".
    static constexpr std::chrono::milliseconds kRetryWait{200};

    TAPartialFileDataProvider();
    ~TAPartialFileDataProvider() override;

    std::optional<Bytes> provideDataOfLength(std::uint32_t n) override;

    std::uint64_t currentOffset() const;
    void setStartingOffset(std::uint64_t offset) override;
    // The stream ends here whatever the file holds; unset, it ends with the file.
    void setStreamLimit(std::optional<std::uint64_t> limit);

    // The item's total stream length from the partial file's trailer; 0 once
    // the provider has no partial file.
    std::uint64_t streamFormatLength() const;

    std::shared_ptr<TAPartialFile> partialFile() const;
    void setPartialFile(std::shared_ptr<TAPartialFile> file);
    void setFileHandle(std::unique_ptr<TAFileHandle> handle);
    void setSerializer(std::shared_ptr<TASerializer> serializer);
    void setBusy(bool busy);
    bool isStopped() const;
    // Ends the provider for good and lets go of the file, handle and serializer.
    void stop();

private:
    mutable std::mutex lock_;
    std::uint64_t currentOffset_ = 0;          // guarded by lock_
    std::uint64_t startingOffset_ = 0;         // guarded by lock_
    std::optional<std::uint64_t> limit_;       // guarded by lock_
    bool busy_ = false;                        // guarded by lock_
    bool stopped_ = false;                     // guarded by lock_
    std::shared_ptr<TAPartialFile> partialFile_;   // guarded by lock_
    std::unique_ptr<TAFileHandle> fileHandle_;     // guarded by lock_
    std::shared_ptr<TASerializer> serializer_;     // guarded by lock_
};
