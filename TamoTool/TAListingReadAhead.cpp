#include "TamoTool/TAListingReadAhead.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "TamoTool/TAFileItemChunker.h"
#include "TamoTool/TAServerListDirectoryTask.h"
#include "foundation/VarendalLogger.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAServerFileManager.h"

namespace {

// What a ready record costs the buffer: an empty record (one that cannot be
// encoded) takes room too.
std::size_t costOf(const Bytes& record) { return record.size() + sizeof(Bytes); }

// A waiting stream is told once this much is ready, or the reading has
// ended, or its wait has lasted kLongestWait: telling it of every record
// would cost a turn of the writer's thread, and a write, per record. The
// wait is looked at as each record is read, so the few records read just
// before a read that blocks wait with it. Below the buffer's limit, so the
// thread never waits for room while the stream waits for records.
constexpr std::size_t kWakeBytes = 16 * 1024;
static_assert(kWakeBytes < TAListingReadAhead::kReadyBytesLimit);
constexpr auto kLongestWait = std::chrono::milliseconds(2);

}  // namespace

// The records of a listing in the order they go out. Used by the read-ahead
// thread alone. (Outside the anonymous namespace: the state below holds one.)
//
// Between the two passes an entry keeps nothing but its index: its second
// record takes a fresh look at it. Holding every entry's reader and item
// until then cost over a kilobyte an entry, more than a large folder's names.
class TAListingRecords {
public:
    explicit TAListingRecords(TAListingReadAhead::Listing listing) : listing_(std::move(listing)) {}

    bool atEnd() const {
        return sentPath_ && nextEntry_ >= listing_.names.size() && secondPass_.empty() && !unfinished_;
    }

    Bytes next() {
        Bytes record;
        if (!sentPath_) {
            sentPath_ = true;
            auto clientPath = TAServerFileManager::clientPathForPath(listing_.basePath);
            TADataWriter::appendTAString(record, clientPath.value_or(listing_.requestPath));
        } else if (nextEntry_ < listing_.names.size()) {
            auto chunker = chunkerFor(nextEntry_);
            record = chunker->getFirstPayload();
            // Every entry has a second record, an empty one for a volume.
            secondPass_.push_back(nextEntry_);
            ++nextEntry_;
        } else if (unfinished_ || !secondPass_.empty()) {
            auto chunker = std::move(unfinished_);
            if (!chunker) {
                chunker = chunkerFor(secondPass_.front());
                secondPass_.pop_front();
            }
            record = chunker->getNextPayload();
            if (chunker->hasNextPayload()) unfinished_ = std::move(chunker);
        }
        return record;
    }

private:
    std::unique_ptr<TAFileItemChunker> chunkerFor(std::uint32_t entry) const {
        const auto& name = listing_.names[entry];
        const auto& base = listing_.basePath;
        auto chunker = TAFileItemChunker::chunkerForPath(base == "/" ? "/" + name : base + "/" + name,
                                                         listing_.options, entry, listing_.folder);
        const auto& hidden = TAServerListDirectoryTask::hiddenFiles();
        if (listing_.hidesSystemNames && std::ranges::find(hidden, name) != hidden.end()) chunker->setInvisible(true);
        return chunker;
    }

    TAListingReadAhead::Listing listing_;
    bool sentPath_ = false;
    std::uint32_t nextEntry_ = 0;
    std::deque<std::uint32_t> secondPass_;                // entries whose second record is due
    std::unique_ptr<TAFileItemChunker> unfinished_;      // one with records still to give
};

struct TAListingReadAhead::State {
    State(Listing listing, std::function<void()> ready)
        : records(std::move(listing)), recordsReady(std::move(ready)) {}

    TAListingRecords records;                    // the thread's alone
    const std::function<void()> recordsReady;  // run on the thread only

    mutable std::mutex lock;
    std::condition_variable roomMade;  // the thread waits on it for room or stop
    std::deque<Bytes> ready;           // guarded by lock
    std::size_t readyBytes = 0;        // guarded by lock
    bool reading = true;               // more records will come; guarded by lock
    std::exception_ptr failure;        // what stopped the reading; guarded by lock
    bool stopRequested = false;        // guarded by lock
    bool streamWaits = true;           // the stream waits to be told; guarded by lock
    // Long past, so the first record goes out at once: a read that blocks
    // right after it must not hold back the start of the stream.
    std::chrono::steady_clock::time_point waitStart{};  // guarded by lock
    bool threadWaits = false;          // the thread waits for room; guarded by lock
};

TAListingReadAhead::TAListingReadAhead(Listing listing, std::function<void()> recordsReady)
    : state_(std::make_shared<State>(std::move(listing), std::move(recordsReady))) {}

TAListingReadAhead::~TAListingReadAhead() {
    stop();
    if (!thread_.joinable()) return;
    // The last owner may let go inside the thread's own callback: the thread
    // is then past its last record and keeps the state alive while it ends.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void TAListingReadAhead::start() {
    thread_ = std::thread([state = state_] {
        try {
            run(state);
        } catch (const std::exception& e) {
            // Only the stream's queueing can raise here; the reading keeps its own.
            VLOG_DEBUG("A listing's read-ahead stopped on an exception: %@", e.what());
        }
    });
}

void TAListingReadAhead::stop() {
    {
        std::lock_guard l(state_->lock);
        state_->stopRequested = true;
    }
    state_->roomMade.notify_one();
}

bool TAListingReadAhead::hasMore() const {
    if (!taken_.empty()) return true;
    std::lock_guard l(state_->lock);
    return !state_->ready.empty() || state_->reading || state_->failure;
}

Bytes TAListingReadAhead::take() {
    auto& s = *state_;
    if (taken_.empty()) {
        // Every ready record at once: one turn of the lock per batch, not per record.
        bool makeRoom = false;
        {
            std::lock_guard l(s.lock);
            if (s.ready.empty()) {
                if (s.failure) std::rethrow_exception(s.failure);
                return {};
            }
            taken_.swap(s.ready);
            s.readyBytes = 0;
            makeRoom = std::exchange(s.threadWaits, false);
        }
        if (makeRoom) s.roomMade.notify_one();
    }
    Bytes record = std::move(taken_.front());
    taken_.pop_front();
    return record;
}

bool TAListingReadAhead::waitForRecords() {
    if (!taken_.empty()) return false;
    std::lock_guard l(state_->lock);
    if (!state_->ready.empty() || !state_->reading || state_->failure) return false;
    state_->streamWaits = true;
    state_->waitStart = std::chrono::steady_clock::now();
    return true;
}

void TAListingReadAhead::run(const std::shared_ptr<State>& state) {
    auto& s = *state;
    bool reading = true;
    while (reading) {
        {
            std::unique_lock l(s.lock);
            if (s.readyBytes >= kReadyBytesLimit) s.threadWaits = true;
            s.roomMade.wait(l, [&] { return s.stopRequested || !s.threadWaits; });
            if (s.stopRequested) break;
        }
        Bytes record;
        std::exception_ptr failure;
        try {
            record = s.records.next();
            reading = !s.records.atEnd();
        } catch (const std::exception&) {
            failure = std::current_exception();
        } catch (...) {
            failure = std::make_exception_ptr(std::runtime_error("unknown exception while reading a listing"));
        }
        bool tell = false;
        {
            std::lock_guard l(s.lock);
            if (failure) {
                s.failure = failure;
                reading = false;
            } else {
                s.readyBytes += costOf(record);
                s.ready.push_back(std::move(record));
            }
            s.reading = reading;
            tell = s.streamWaits && (!reading || s.readyBytes >= kWakeBytes ||
                                     std::chrono::steady_clock::now() - s.waitStart >= kLongestWait);
            if (tell) s.streamWaits = false;
        }
        if (tell) s.recordsReady();
    }
    // Stopped while the stream waits: it is let through so it can end.
    bool tell = false;
    {
        std::lock_guard l(s.lock);
        s.reading = false;
        tell = std::exchange(s.streamWaits, false);
    }
    if (tell) s.recordsReady();
}
