// The records of one folder listing, read from the disk ahead of the
// stream on a thread of their own: the folder's client path, then every
// entry's first record, then every entry's second record. The entries are
// read a batch at a time in both passes (TAListingEntries), so what a
// listing holds does not grow with the folder. The stream's
// chunk production runs under the outgoing queue's lock, which every stream
// of the connection shares, pings included; reading the disk there would let
// one slow folder stall them all. So the thread fills a bounded buffer of
// ready records, and the stream only hands out what is ready: when it finds
// none it asks to wait, leaves the send order, and is told (on the thread)
// when the next record is ready.
//
// Threads: start, stop and the destructor on any thread but the read-ahead
// thread's own callback (where the destructor lets the ending thread go
// instead of waiting for itself); hasMore, take and waitForRecords on the
// stream's producing thread; everything the thread reads from the disk is
// its own. State the two sides share is guarded by State::lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TamoTool/TAListingEntries.h"
#include "TamoTool/TAListingFolder.h"
#include "foundation/QSBytes.h"

class TAListingReadAhead {
public:
    // Ready records the thread reads ahead at most (bytes), besides the batch
    // the stream has taken: enough to fill several of the writer's batches,
    // little next to the names a large folder keeps anyway.
    static constexpr std::size_t kReadyBytesLimit = 256 * 1024;

    // What the records are made from.
    struct Listing {
        std::string basePath;     // the folder on this machine
        std::string requestPath;  // its client path as asked, when it has no other
        std::unique_ptr<TAListingEntries> entries;  // the folder's entries, opened
        std::uint32_t options = 0;  // the record fields asked for
        bool hidesSystemNames = false;  // the startup disk's top folder
    };

    // `recordsReady` runs on the read-ahead thread when a record is ready for
    // a stream that waits for one (the first record included: a stream
    // starts out waiting), and once when the thread stops while it waits.
    TAListingReadAhead(Listing listing, std::function<void()> recordsReady);
    ~TAListingReadAhead();
    TAListingReadAhead(const TAListingReadAhead&) = delete;
    TAListingReadAhead& operator=(const TAListingReadAhead&) = delete;

    void start();
    // Asks the thread to stop after the record it is reading; does not wait.
    void stop();

    // A record is ready, or will be, or the reading failed.
    bool hasMore() const;
    // The next ready record; raises what stopped the reading once the
    // records read before it are out; nothing when none is ready.
    Bytes take();
    // True when no record is ready and more will come: recordsReady will
    // then be told, and the stream must leave the send order until it is.
    bool waitForRecords();

private:
    struct State;
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;  // shared with the thread, which may outlive this object
    std::deque<Bytes> taken_;       // records moved out of the buffer; the stream's thread's
    std::thread thread_;
};
