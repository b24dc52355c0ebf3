// A partially received item on disk: the bytes of its transfer stream that
// have arrived, followed by a trailer (TAPartialFileHeader) that records the
// item's file information and where it came from; HFS type 'TApf', creator
// 'Tamo'. The trailer's start (the header offset) is the number of stream
// bytes on disk, where a resumed transfer continues.
//
// Incoming bytes collect in a buffer; once it holds more than 65535 bytes
// (and at completion, and when the object goes away) they are written at the
// header offset with the trailer after them in one write. An item smaller
// than that never touches the disk as a partial file: at completion it is
// written directly as the final item. When every stream byte has arrived,
// closeAndDeserializeIfComplete() turns the file into the final item in
// place (TADeserializer), and readers that were following it
// (TAPartialFileDataProvider) continue from the finished item.
//
// Ownership and threads:
// - Held by std::shared_ptr: the receiving task, the data providers that read
//   it and whoever opened it. TAPartialFileManager lists every live object
//   by path without owning it, so opening a file that is already open
//   answers the same object.
// - One writer at a time: a task claims the file with setCurrentWriter()
//   before writeData() and gives the claim up when it moves on. The writer's
//   thread owns the buffer and the open file; nothing locks them.
// - lock_ guards the header offset, the writer claim, the file reference and
//   the provider list; providers on sending threads read them through it.
//   Lock order: this object's lock before any provider's lock.
// - Writing behind (setWriteBehindQueue): a full buffer is handed to the
//   queue's thread instead of being written by the writer's thread. The
//   writer's thread still creates the file; from then on the queue's jobs
//   own the open file and write in order, each advancing the header offset
//   only after its bytes and trailer are on disk, so readers following the
//   file read only what is there. Every other use of the open file (a
//   trailer rewrite, close, completion) first waits for the file's queued
//   jobs; a failed job fails those after it and the writer's next call.
//   A writer that bounds its own bytes behind (a transfer stream's window)
//   gives an observer: its buffers are queued without waiting for room in
//   the queue, and the observer hears every change of the bytes behind.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/QSBytes.h"
#include "foundation/QSException.h"
#include "protocol/TADestinationFolder.h"
#include "protocol/TAFSRef.h"
#include "protocol/TAPartialFileHeader.h"

class TAFileHandle;
class TAFileInfo;
class TAWriteBehindQueue;
class TADeserializer;
class TAPartialFileDataProvider;

// The partial file could not be created or written; the bytes stay buffered.
TA_DECLARE_EXCEPTION(TAPartialFileException, TAException);

// How completing a partial file ended.
enum class TAPartialFileCompletionStatus {
    completed,   // the final item is in place
    incomplete,  // stream bytes are still missing; the partial file stays for a later resume
    failed,      // the deserializer refused; errorMessage says why and the partial file stays
};

struct TAPartialFileCompletion {
    TAPartialFileCompletionStatus status = TAPartialFileCompletionStatus::incomplete;
    std::string errorMessage;           // failed only
    std::string outputPath;             // completed only: the final item
    std::vector<std::string> warnings;  // completed: metadata that could not be set
};

class TAPartialFile : public std::enable_shared_from_this<TAPartialFile> {
public:
    static constexpr std::uint32_t kPartialFileType = fourCC("TApf");
    static constexpr std::uint32_t kPartialFileCreator = fourCC("Tamo");
    // Bytes held back from the disk; a flush happens once more than this is buffered.
    static constexpr std::size_t kWriteBufferCapacity = 65535;

    // Makes an empty file marked as a partial file under `path`'s name,
    // whole before its name appears: unnamed, marked, with `header`'s
    // trailer in the file and in the copy attribute when one is given, then
    // linked. A kill at any moment leaves nothing, a partial file holding
    // nothing yet, or (without a header) a file isUnreadablePartialFile
    // calls so. False with no reason where the file system cannot (no
    // unnamed files, metadata in sidecars): callers then make the file by
    // its name.
    static bool createUnnamed(const TADestinationFolder& destination, const std::string& path,
                              const TAPartialFileHeader* header, tamo::files::UniqueFd& fd,
                              TADestinationFolder::PinnedItem& pinned, std::string& reason);

    // How createAndLinkUnnamed ended.
    enum class UnnamedResult {
        linked,     // the filled file has its name; `fd` holds it open
        namedWay,   // this disk cannot (no unnamed files, no /proc...): make the file by its name
        refused,    // the folder or the fill refused, saying why in `reason`
        nameTaken,  // an item already has the name
    };
    // Writes an unnamed file through its descriptor: false to stop, with a
    // reason when the item fails, without one when it is to be made by its
    // name instead.
    using UnnamedFill = std::function<bool(int fd, std::string& reason)>;
    // Makes an unnamed file in the folder of `path` (pinned without links;
    // missing folders made when asked), lets `fill` write all of it, then
    // gives it `path`'s name: a kill at any moment leaves nothing or the
    // filled file.
    static UnnamedResult createAndLinkUnnamed(const TADestinationFolder& destination, const std::string& path,
                                              bool createMissingFolders, const UnnamedFill& fill,
                                              tamo::files::UniqueFd& fd, TADestinationFolder::PinnedItem& pinned,
                                              std::string& reason);
    // Whether the plain file at `path` carries our partial-file marks but no
    // trailer that can be read (in the file or its copy): a stop came before
    // any reached it, as when an item written in one go is cut. It holds
    // nothing a transfer can resume, and the next transfer of the item
    // replaces it.
    static bool isUnreadablePartialFile(const std::string& path);

    // The partial file at `path`: the registered object when one has that
    // local path, else the file opened (shared lock, trailer read). Empty
    // when the file is missing, locked exclusively elsewhere or has no valid
    // trailer. `destination` guards later removals and re-creation (the
    // folder holding the file when not given).
    static std::shared_ptr<TAPartialFile> withFileOnDisk(const std::string& path,
                                                         std::shared_ptr<TADestinationFolder> destination = nullptr);
    // A new partial file for an incoming item, to be created at
    // `suggestedPath` (inside `destination`) by the first flush. Empty when
    // there is no file information.
    static std::shared_ptr<TAPartialFile> withFileInfo(std::shared_ptr<TAFileInfo> fileInfo,
                                                       std::optional<TAPartialFileClientData> clientData,
                                                       const std::string& suggestedPath,
                                                       std::shared_ptr<TADestinationFolder> destination = nullptr);

    ~TAPartialFile();
    TAPartialFile(const TAPartialFile&) = delete;
    TAPartialFile& operator=(const TAPartialFile&) = delete;

    // Writer claim. A writer is identified by its address and not owned.
    // nullptr gives up the claim (true); another object gets it only while
    // nobody holds it.
    bool setCurrentWriter(const void* writer);
    // Gives up the claim only when `writer` holds it.
    bool removeCurrentWriter(const void* writer);
    // The receiving task made the folder of this file in this transfer, so
    // nothing stands at its name or its sidecar's: a file that arrives whole
    // is written without a look at them first.
    void setNameKnownFree(bool free) { nameKnownFree_ = free; }
    const void* currentWriter() const;
    // Told how the bytes behind change: + when a buffer is queued (on the
    // writer's thread), - when the queue's thread has written it or passed
    // it over after a failure (on that thread, with no lock held).
    using BehindObserver = std::function<void(std::int64_t change)>;
    // Writer thread, before the first write: full buffers go to `queue`
    // (nullptr: written on the writer's thread, as by default). With an
    // observer they are queued without waiting for room (see above).
    void setWriteBehindQueue(std::shared_ptr<TAWriteBehindQueue> queue, BehindObserver observer = {});

    // Writer thread. Takes bytes into the buffer, flushing when it passes
    // its capacity; true when this call's flush created the file on disk.
    // Raises TAPartialFileException when there is no writer, or when the
    // file cannot be created or written (the bytes stay buffered, nothing
    // is reported as written), TAFileHandleOperationException on other I/O errors.
    bool writeData(std::span<const std::uint8_t> bytes);
    // Flushes when bytes are buffered; true when that created the file.
    bool flushWriteBuffer();
    // Writes the buffer and the trailer at the header offset (creating the
    // file first when needed); true when it created the file.
    bool rewriteHeader();
    void close();

    std::uint64_t bytesReceived() const;
    std::uint64_t bytesRemaining() const;
    bool hasReceivedAllData() const { return bytesRemaining() == 0; }
    bool isDeserializable() const;

    // Writer thread. Turns a complete file into the final item; an
    // incomplete one is left as it is.
    TAPartialFileCompletion closeAndDeserializeIfComplete();
    int deserializeWithDeserializer(TADeserializer& deserializer);

    // Readers. The provider starts at offset 0 and reads what is on disk.
    std::shared_ptr<TAPartialFileDataProvider> newDataProvider();
    void unregisterDataProvider(const std::shared_ptr<TAPartialFileDataProvider>& provider);
    void setDataProvidersBusy(bool busy);
    void switchDataProviders(const std::string& path);
    void stopDataProviders();
    void transferStopped() { stopDataProviders(); }

    // The file's present path (it follows renames while open), else the path given.
    std::string localPath() const;
    const std::string& originalPath() const { return path_; }
    std::uint64_t headerOffset() const;
    void setHeaderOffset(std::uint64_t offset);
    const TAPartialFileHeader& partialFileHeader() const { return *header_; }
    const TAPartialFileClientData& clientData() const { return header_->clientData(); }
    bool isOnDisk() const;

    std::string description() const;

private:
    TAPartialFile(std::string path, std::shared_ptr<TADestinationFolder> destination);
    bool loadFromDisk();
    // Creates the file at the local path; raises TAPartialFileException.
    void createLocalFileAtPath(const std::string& path);
    // The same, made unnamed and linked under its name only once it is a
    // whole partial file (marks, trailer, trailer copy): a kill at any
    // moment leaves nothing or a partial file. False with no reason where
    // the file system cannot (no unnamed files, metadata in sidecars).
    bool createUnnamedPartialFile(const std::string& path, std::string& reason);
    // Writes `bytes` and the trailer at the header offset, then advances it
    // (creating the file first when needed); true when it created the file.
    bool writeAtHeaderOffset(const Bytes& bytes);
    // Hands the buffer to the write-behind queue; true when the file was
    // created for it.
    bool writeBufferBehind();
    // Waits until no job of this file is queued or running.
    void waitForWritesBehind() const;
    // Raises the failure of a job written behind, if one failed.
    void throwIfWriteBehindFailed() const;

    const std::string path_;
    std::shared_ptr<TADestinationFolder> destination_;
    std::optional<TAPartialFileHeader> header_;
    std::unique_ptr<TAFileHandle> fileHandle_;  // writer thread
    Bytes writeBuffer_;                         // writer thread

    mutable std::mutex lock_;
    TAFSRef ref_;                                                      // guarded by lock_
    std::uint64_t headerOffset_ = 0;                                   // guarded by lock_
    const void* currentWriter_ = nullptr;                              // guarded by lock_
    std::vector<std::weak_ptr<TAPartialFileDataProvider>> providers_;  // guarded by lock_
    bool registered_ = false;
    bool nameKnownFree_ = false;

    std::shared_ptr<TAWriteBehindQueue> writeBehind_;  // writer thread
    BehindObserver behindObserver_;                    // set by the writer thread before its first write
    mutable std::condition_variable writesBehindDone_;
    std::uint64_t bytesBehind_ = 0;  // guarded by lock_: queued, not yet on disk
    std::string writeBehindError_;   // guarded by lock_: the first job that failed
};
