#include "tasks/TAStreamWindow.h"

#include <algorithm>

#include "protocol/TATransferMessages.h"
#include "tasks/TATask.h"

TAStreamWindow::TAStreamWindow(std::weak_ptr<TAMultiplexerTaskList> list, std::uint16_t requestId)
    : list_(std::move(list)), requestId_(requestId) {}

void TAStreamWindow::taken(std::uint64_t bytes) {
    taken_ += bytes;
    grantIfDue();
}

void TAStreamWindow::onTheWayToDisk(std::int64_t change) {
    onTheWay_ += change;
    if (change < 0) grantIfDue();
}

void TAStreamWindow::grantIfDue() {
    if (!open_) return;
    // Taken is read first: bytes counted as taken were counted on their way
    // before, so a write racing with this reads as not yet written, never
    // the other way round.
    const std::uint64_t taken = taken_.load();
    const std::uint64_t onTheWay = std::uint64_t(std::max<std::int64_t>(onTheWay_.load(), 0));
    const std::uint64_t written = taken - std::min(taken, onTheWay);
    G_TRANSFER_WINDOW_MSG grant;
    {
        std::lock_guard lock(lock_);
        if (written < grantedFrom_ + G_TRANSFER_WINDOW_MSG::kStreamWindowBytes / 8) return;
        grantedFrom_ = written;
        grant.setWindowEnd(written + G_TRANSFER_WINDOW_MSG::kStreamWindowBytes);
    }
    auto list = list_.lock();
    if (!list) return;
    grant.setRequestId(requestId_);
    TATask::sendMessageOnList(list, grant);
}
