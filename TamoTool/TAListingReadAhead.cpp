#include "TamoTool/TAListingReadAhead.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>

#include "TamoTool/TAFileItemChunker.h"
#include "TamoTool/TAServerListDirectoryTask.h"
#include "foundation/QSWorkerThread.h"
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
// Each pass holds one batch of names: an entry's second record takes a
// fresh look at it, found again by reading its batch a second time. Holding
// every name, or every entry's index, until then grew with the folder. So
// that the two looks together cost what one full look does, the first takes
// only what its record sends: the entry's type as the folder gave it and its
// Finder information; the second reads the status and the attributes once.
// (Before, the second look ran the first look's reads again.)
class TAListingRecords {
public:
    explicit TAListingRecords(TAListingReadAhead::Listing listing) : listing_(std::move(listing)) {}

    bool atEnd() const {
        return sentPath_ && firstPassDone_ && secondAt_ >= secondCount_ &&
               secondBatch_ >= listing_.entries->batchCount() && !unfinished_;
    }

    Bytes next() {
        Bytes record;
        if (!sentPath_) {
            sentPath_ = true;
            auto clientPath = TAServerFileManager::clientPathForPath(listing_.basePath);
            TADataWriter::appendTAString(record, clientPath.value_or(listing_.requestPath));
            loadFirstPassBatch();
        } else if (!firstPassDone_) {
            auto chunker = chunkerFor(batch_[batchAt_], nextId_);
            chunker->setListingEntry(true);
            chunker->setFileType(batchTypes_[batchAt_]);
            record = chunker->getFirstPayload();
            ++nextId_;
            if (++batchAt_ == batch_.size()) loadFirstPassBatch();
        } else if (unfinished_ || secondAt_ < secondCount_) {
            auto chunker = std::move(unfinished_);
            if (!chunker) {
                // A batch that changed under the listing cannot be matched:
                // its entries' second records go out empty, changing nothing.
                const std::size_t at = secondAt_++;
                const std::uint32_t id = secondId_++;
                if (secondNames_) chunker = chunkerFor((*secondNames_)[at], id);
            }
            if (chunker) {
                record = chunker->getNextPayload();
                if (chunker->hasNextPayload()) unfinished_ = std::move(chunker);
            }
            if (!unfinished_ && secondAt_ >= secondCount_) loadSecondPassBatch();
        }
        return record;
    }

private:
    void loadFirstPassBatch() {
        batch_ = listing_.entries->nextBatch(&batchTypes_);
        batchAt_ = 0;
        if (!batch_.empty()) return;
        firstPassDone_ = true;
        loadSecondPassBatch();
    }

    void loadSecondPassBatch() {
        secondNames_.reset();
        secondAt_ = secondCount_ = 0;
        if (secondBatch_ >= listing_.entries->batchCount()) return;
        secondCount_ = listing_.entries->batchSize(secondBatch_);
        secondNames_ = listing_.entries->rereadBatch(secondBatch_);
        if (!secondNames_)
            VLOG_DEBUG("The entries of %@ changed while it was listed; %@ entries keep their first records only.",
                       listing_.basePath, secondCount_);
        ++secondBatch_;
    }

    std::unique_ptr<TAFileItemChunker> chunkerFor(const std::string& name, std::uint32_t id) const {
        const auto& base = listing_.basePath;
        auto chunker = TAFileItemChunker::chunkerForPath(base == "/" ? "/" + name : base + "/" + name,
                                                         listing_.options, id, listing_.entries->folder());
        const auto& hidden = TAServerListDirectoryTask::hiddenFiles();
        if (listing_.hidesSystemNames && std::ranges::find(hidden, name) != hidden.end()) chunker->setInvisible(true);
        return chunker;
    }

    TAListingReadAhead::Listing listing_;
    bool sentPath_ = false;
    // First pass: the batch being read, its entries' file types as the
    // folder gave them, and the next entry's index.
    std::vector<std::string> batch_;
    std::vector<std::uint32_t> batchTypes_;
    std::size_t batchAt_ = 0;
    std::uint32_t nextId_ = 0;
    bool firstPassDone_ = false;
    // Second pass: the batch read again (nothing when it changed), where in
    // it, and the next entry's index.
    std::size_t secondBatch_ = 0;
    std::optional<std::vector<std::string>> secondNames_;
    std::size_t secondCount_ = 0;
    std::size_t secondAt_ = 0;
    std::uint32_t secondId_ = 0;
    std::unique_ptr<TAFileItemChunker> unfinished_;  // one with records still to give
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
    // Only the stream's queueing can raise here; the reading keeps its own.
    // The guard logs it and the read-ahead stops.
    thread_ = QSWorkerThread::start("listing read-ahead", [state = state_] { run(state); }, {});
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
