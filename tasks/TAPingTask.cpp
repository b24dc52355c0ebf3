/*
 * Sends a ping stamped with the wall clock in milliseconds and, when the answer comes, reports
 * arrival less that stamp to the connection as the round trip. An answer of another type fails the
 * task; otherwise the base class gets the message last, after the measurement.
 */
#include "tasks/TAPingTask.h"

#include <chrono>

#include "protocol/TAControlMessages.h"
#include "tasks/TATaskReplies.h"

void TAPingTask::start() {
    using namespace std::chrono;
    const auto nowMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    setRequest(TATaskReplies::ping(nowMs));
    TARequestResponseTask::start();
}

void TAPingTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    if (message->type() != TATaskReplies::kPingType) {
        failWithString("Ping message received incorrect response type from remote. This indicates a bug in Tamo.");
        return;
    }
    // The round trip is the answer's arrival less its first timestamp.
    if (auto answer = std::dynamic_pointer_cast<G_PING_MSG>(message)) {
        const auto arrived = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
        answer->setTimestamp2(arrived);
        auto connection = this->connection();
        // Without a first timestamp or a connection nothing is measured, and the ping still goes
        // on to the base class.
        if (answer->timestamp1() && connection) connection->noteRoundTrip(arrived - *answer->timestamp1());
    }
    TARequestResponseTask::messageReceived(message);
}
