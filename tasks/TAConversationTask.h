// Sends one request and keeps receiving replies on the same request
// identifier, handing each to its delegate; it ends on a failure, success,
// cancel or did-cancel reply, or when its owner ends it.
#pragma once

#include <any>
#include <vector>

#include "tasks/TARequestResponseTask.h"

class TAConversationTask;

class TAConversationTaskDelegate {
public:
    virtual ~TAConversationTaskDelegate() = default;
    // Called on the thread that routes incoming messages.
    virtual void conversationTask(TAConversationTask& task, const std::shared_ptr<TAMessage>& message) = 0;
};

class TAConversationTask : public TATask {
public:
    void addOutgoingMessage(const std::shared_ptr<TAMessage>& message);
    std::shared_ptr<TAMessage> lastOutgoingMessage() const;
    std::shared_ptr<TAMessage> lastIncomingMessage() const;
    std::shared_ptr<TAMessage> firstOutgoingMessage() const;
    std::shared_ptr<TAMessage> firstIncomingMessage() const;
    const std::vector<std::shared_ptr<TAMessage>>& outgoingMessages() const { return outgoingMessages_; }
    const std::vector<std::shared_ptr<TAMessage>>& incomingMessages() const { return incomingMessages_; }

    std::shared_ptr<TAConversationTaskDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<TAConversationTaskDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::any& identifier() const { return identifier_; }
    void setIdentifier(std::any identifier) { identifier_ = std::move(identifier); }

    void start() override;
    void messageReceived(const std::shared_ptr<TAMessage>& message) override;
    // Where a subclass registers itself as the waiting receiver of its
    // reply stream; nothing here.
    virtual void registerAsDemultiplexer() {}

private:
    std::vector<std::shared_ptr<TAMessage>> outgoingMessages_;
    std::vector<std::shared_ptr<TAMessage>> incomingMessages_;
    std::shared_ptr<TAConversationTaskDelegate> delegate_;
    std::any identifier_;
};
