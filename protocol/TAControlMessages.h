// The messages that drive the life of a request rather than carry file data:
// success, cancellation, failure, progress, the per-item failure notice of
// transfers and the keep-alive ping. The agent's greeting is
// SC_TAMO_HELLO_MSG.h.
#pragma once

#include <optional>
#include <string>

#include "protocol/TAMessageFields.h"
#include "protocol/TARequestIdContainerMessage.h"

// 100: the request has been carried out. No fields.
class SC_GENERIC_SUCCESS_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 100;
    SC_GENERIC_SUCCESS_MSG() : TAMessage(kType) {}
    bool isSuccessMessage() const override { return true; }
};

// 200: no part of the system sends it and the agent does not know it.
class CS_GENERIC_SUCCESS_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 200;
    CS_GENERIC_SUCCESS_MSG() : TAMessage(kType) {}
};

// 300: cancel the contained request (either direction).
class G_CANCEL_REQUEST_MSG : public TARequestIdContainerMessage {
public:
    static constexpr std::int16_t kType = 300;
    G_CANCEL_REQUEST_MSG() : TARequestIdContainerMessage(kType) {}
    bool isCancelMessage() const override { return true; }
};

// 301: the contained request failed; the text is shown to the user.
class G_FAIL_REQUEST_MSG : public TADeclaredMessage<G_FAIL_REQUEST_MSG, TARequestIdContainerMessage> {
public:
    static constexpr std::int16_t kType = 301;
    bool isFailureMessage() const override { return true; }
    std::optional<std::string> errorString() const override { return errorString_; }
    void setErrorString(std::string text) { errorString_ = std::move(text); }

    static constexpr auto fields() {
        return std::tuple_cat(TARequestIdContainerMessage::fields(),
                              std::tuple{field<TAField::Text>(&G_FAIL_REQUEST_MSG::errorString_, "errorString")});
    }

private:
    std::string errorString_;
};

// 302: progress of a file operation, 0 to 100.
class G_PERCENT_COMPLETE_MSG : public TADeclaredMessage<G_PERCENT_COMPLETE_MSG> {
public:
    static constexpr std::int16_t kType = 302;
    std::int8_t percent() const { return percent_; }
    void setPercent(std::int8_t percent) { percent_ = percent; }

    static constexpr auto fields() {
        return std::tuple{field<TAField::SInt8>(&G_PERCENT_COMPLETE_MSG::percent_, "percent")};
    }

private:
    std::int8_t percent_ = 0;
};

// 303: the contained request has been cancelled.
class G_DID_CANCEL_REQUEST_MSG : public TARequestIdContainerMessage {
public:
    static constexpr std::int16_t kType = 303;
    G_DID_CANCEL_REQUEST_MSG() : TARequestIdContainerMessage(kType) {}
};

// 305: the sending side of a transfer cannot send one item and goes on with
// the next. Sent ahead of ordinary traffic.
class G_UNABLE_TO_SEND_FILE_MSG : public TADeclaredMessage<G_UNABLE_TO_SEND_FILE_MSG> {
public:
    static constexpr std::int16_t kType = 305;
    static constexpr std::int32_t kPriority = 10;
    static constexpr const char* kCouldNotReadReason = "Could not read file.";
    static constexpr const char* kNoLongerThereReason = "There is no longer a file at that location.";

    G_UNABLE_TO_SEND_FILE_MSG() { setPriority(kPriority); }
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }
    const std::string& reason() const { return reason_; }
    void setReason(std::string reason) { reason_ = std::move(reason); }

    static constexpr auto fields() {
        // Only shown: a path past the usual maximum is still named.
        return std::tuple{field<TAField::UnboundedPath>(&G_UNABLE_TO_SEND_FILE_MSG::path_, "path"),
                          field<TAField::NonEmptyText>(&G_UNABLE_TO_SEND_FILE_MSG::reason_, "reason")};
    }

private:
    std::string path_;
    std::string reason_;
};

// 306: keep-alive. The application stamps timestamp1; the agent echoes it
// without timestamp2, which the ping task then stamps with the arrival time.
class G_PING_MSG : public TADeclaredMessage<G_PING_MSG> {
public:
    static constexpr std::int16_t kType = 306;
    std::optional<TADate> timestamp1() const { return timestamp1_; }
    void setTimestamp1(std::optional<TADate> date) { timestamp1_ = date; }
    std::optional<TADate> timestamp2() const { return timestamp2_; }
    void setTimestamp2(std::optional<TADate> date) { timestamp2_ = date; }

    static constexpr auto fields() {
        return std::tuple{field<TAField::Date>(&G_PING_MSG::timestamp1_, "timestamp1"),
                          field<TAField::Date>(&G_PING_MSG::timestamp2_, "timestamp2")};
    }

private:
    std::optional<TADate> timestamp1_;
    std::optional<TADate> timestamp2_;
};
