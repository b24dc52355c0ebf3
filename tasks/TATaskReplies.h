// The standard messages the task engine sends on its own: generic success
// (100), cancel request (300), failure (301), did-cancel (303) and ping
// (306), built here in one place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/TAMessage.h"

namespace TATaskReplies {

inline constexpr std::int16_t kGenericSuccessType = 100;
inline constexpr std::int16_t kCancelRequestType = 300;
inline constexpr std::int16_t kFailRequestType = 301;
inline constexpr std::int16_t kDidCancelRequestType = 303;
inline constexpr std::int16_t kPingType = 306;

std::shared_ptr<TAMessage> genericSuccess();
std::shared_ptr<TAMessage> cancelRequest(std::uint16_t containedRequestId);
std::shared_ptr<TAMessage> failRequest(std::uint16_t containedRequestId, const std::string& errorString);
std::shared_ptr<TAMessage> didCancelRequest(std::uint16_t containedRequestId);
// A ping whose first timestamp is `sentMilliseconds` (since 1970).
std::shared_ptr<TAMessage> ping(std::int64_t sentMilliseconds);

// The request a message is about: its contained identifier when it is a
// cancel, failure or did-cancel, else its own.
std::uint16_t routingRequestId(const TAMessage& message);

}  // namespace TATaskReplies
