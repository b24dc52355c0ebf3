// Two task lists wired back to back in memory: the application's list of a
// fake connection and an agent list with a small server of test tasks.
// Chunks go through their real wire bytes: taken from one list's queue,
// cut by the chunk parser and routed by the other list.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>

#include "foundation/QSNotificationCenter.h"
#include "foundation/VarendalUtilities.h"
#include "protocol/TAByteBuffer.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAMessageFactory.h"
#include "protocol/TARequestIdContainerMessage.h"
#include "tasks/TABaseTaskList.h"
#include "tasks/TAChannelPump.h"
#include "tasks/TATask.h"
#include "tasks/TATaskConnection.h"
#include "tasks/TATaskList.h"
#include "tasks/TATaskReplies.h"

namespace wire {

// A request of any type with a payload of any length.
class RawMessage : public TAMessage {
public:
    RawMessage(std::int16_t type, Bytes payload = {}) : TAMessage(type), payload_(std::move(payload)) {}
    Bytes serialize() const override { return payload_; }

private:
    Bytes payload_;
};

// Types the test server knows.
inline constexpr std::int16_t kConversationRequest = 7001;
inline constexpr std::int16_t kConversationResult = 7002;
inline constexpr std::int16_t kFailingRequest = 7003;
inline constexpr std::int16_t kThrowingRequest = 7004;
inline constexpr std::int16_t kLongRequest = 7005;
inline constexpr std::int16_t kBigReply = 7006;
inline constexpr std::int16_t kRaisingRequest = 7007;

inline std::shared_ptr<TATask> makeServerTask(std::int16_t type, TABaseTaskList& list);

// The agent's receiver of a stream nobody waits for: decodes the message
// once whole and hands it to the task it is about, or a new server task.
class ServerDemultiplexer : public TAMultiplexer {
public:
    explicit ServerDemultiplexer(TABaseTaskList& list) : list_(list) {}
    void receiveCompleted() override {
        if (isReceiveCompleted()) return;
        TAMultiplexer::receiveCompleted();
        auto message = list_.host().messageFactory().messageWithType(incomingMessageType(), receiveBuffer());
        if (!message) return;
        message->setRequestId(requestId());
        if (TATask::deliverToOwner(message, list_)) return;
        if (auto task = makeServerTask(message->type(), list_)) TATask::startForRequest(task, message, list_);
    }

private:
    TABaseTaskList& list_;
};

class ServerTask : public TATask {
public:
    std::function<void(ServerTask&, const std::shared_ptr<TAMessage>&)> onMessage;
    void messageReceived(const std::shared_ptr<TAMessage>& m) override {
        if (m->isCancelMessage()) {
            TATask::messageReceived(m);
            sendDidCancelMessage();
            return;
        }
        onMessage(*this, m);
    }
};

inline std::shared_ptr<TATask> makeServerTask(std::int16_t type, TABaseTaskList& list) {
    auto task = TATask::taskWithTaskList<ServerTask>(list.shared_from_this());
    switch (type) {
        case 306:
            task->onMessage = [](ServerTask& t, const std::shared_ptr<TAMessage>& m) {
                t.sendMessage(*m);  // the echo
                t.complete();
            };
            break;
        case kConversationRequest:
            task->onMessage = [](ServerTask& t, const std::shared_ptr<TAMessage>&) {
                for (int i = 0; i < 3; ++i) {
                    RawMessage result(kConversationResult, Bytes(50, static_cast<std::uint8_t>(i)));
                    t.sendMessage(result);
                }
                t.completeGenerically();
            };
            break;
        case kFailingRequest:
            task->onMessage = [](ServerTask& t, const std::shared_ptr<TAMessage>&) { t.failWithString("%@", "disk full 100%"); };
            break;
        case kThrowingRequest:
            task->onMessage = [](ServerTask&, const std::shared_ptr<TAMessage>&) { throw std::runtime_error("boom"); };
            break;
        case kRaisingRequest:
            task->onMessage = [](ServerTask&, const std::shared_ptr<TAMessage>&) { TA_RAISE("%@", "boom"); };
            break;
        case kLongRequest:
            task->onMessage = [](ServerTask&, const std::shared_ptr<TAMessage>&) {};
            break;
        case kBigReply:
            task->onMessage = [](ServerTask& t, const std::shared_ptr<TAMessage>&) {
                RawMessage reply(kBigReply, Bytes(1000, 0xAB));
                t.sendMessage(reply);
                t.complete();
            };
            break;
        default:
            return nullptr;
    }
    return task;
}

inline const TAMessageFactory& agentFactory() {
    static constexpr std::array rows{taMessageClass<SC_GENERIC_SUCCESS_MSG>("SC_GENERIC_SUCCESS_MSG"),
                                     taMessageClass<G_CANCEL_REQUEST_MSG>("G_CANCEL_REQUEST_MSG"),
                                     taMessageClass<G_FAIL_REQUEST_MSG>("G_FAIL_REQUEST_MSG"),
                                     taMessageClass<G_DID_CANCEL_REQUEST_MSG>("G_DID_CANCEL_REQUEST_MSG"),
                                     taMessageClass<G_PING_MSG>("G_PING_MSG")};
    static constexpr TAMessageFactory factory{rows};
    return factory;
}

// A host like the agent's: its own type map, a server demultiplexer for
// every unbound stream, and nothing of the application's.
class AgentHost : public TATaskHost {
public:
    AgentHost() : TATaskHost(Services{}) {}
    const TAMessageFactory& messageFactory() const override { return agentFactory(); }
    std::shared_ptr<TAMultiplexer> receiverForUnsolicitedChunk(const TAChunk&, TABaseTaskList& list) const override {
        auto demux = std::make_shared<ServerDemultiplexer>(list);
        demux->setTaskList(list.weak_from_this());
        return demux;
    }
    bool sendsCancelRequests() const override { return false; }
    bool hasUserInterface() const override { return false; }
    bool queuesTransfers() const override { return false; }
    bool measuresTransfers() const override { return false; }
};

inline std::shared_ptr<TABaseTaskList> makeAgentList() {
    return TABaseTaskList::initWithDefaultServerRange(std::make_shared<AgentHost>());
}

class Connection : public TATaskConnection {
public:
    std::int32_t uniqueId() const override { return 77; }
    std::string name() const override { return name_; }
    QSNotificationCenter& notificationCenter() override { return centre_; }
    std::shared_ptr<TABaseTaskList> taskList() const override { return list_; }
    std::string hostname() const override { return "localhost"; }
    void setTaskList(std::shared_ptr<TATaskList> list) { list_ = std::move(list); }
    std::shared_ptr<TATaskList> clientList() const { return list_; }

    std::string name_ = "test-connection";

private:
    QSNotificationCenter centre_;
    std::shared_ptr<TATaskList> list_;
};

// Its list has the given application host, else the headless one.
inline std::shared_ptr<Connection> makeConnection(std::shared_ptr<const TATaskHost> host = nullptr) {
    auto c = std::make_shared<Connection>();
    c->setTaskList(TATaskList::initWithConnection(c, std::move(host)));
    return c;
}

// Moves every queued chunk from one list to the other, through each
// side's channel pump, until both are idle; answers the number of chunks
// moved.
inline std::size_t pump(TABaseTaskList& a, TABaseTaskList& b, std::size_t limit = 1000000) {
    std::size_t moved = 0;
    TAChannelPump pumpA(a.shared_from_this());
    TAChannelPump pumpB(b.shared_from_this());
    pumpA.setChunkObserver([&](const TAChunk&) { ++moved; });
    pumpB.setChunkObserver([&](const TAChunk&) { ++moved; });
    Bytes out;
    auto drain = [&](TAChannelPump& from, TAChannelPump& to) {
        bool any = false;
        out.clear();
        while (moved < limit && from.taskList()->nextQueuedChunk(false, out)) {
            to.bytesArrived(out);
            out.clear();
            any = true;
        }
        return any;
    };
    while (moved < limit) {
        const bool ab = drain(pumpA, pumpB);
        const bool ba = drain(pumpB, pumpA);
        if (!ab && !ba) break;
    }
    return moved;
}

}  // namespace wire
