// The plain shell at the far end of a login, before the agent takes the
// channel over: what the start-up conversation and the agent upload write
// command lines and copy-protocol bytes to, and read the commands' output
// from. The connection is one (its SSH channel, running /bin/sh without a
// terminal); tests use a local /bin/sh on pipes.
//
// Threads: one thread drives a channel (the connection's I/O thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TAShellChannel {
public:
    virtual ~TAShellChannel() = default;

    // Hands all `length` bytes to the channel; answers `length`.
    virtual std::size_t write(const std::uint8_t* bytes, std::size_t length) = 0;
    // Waits until at least one byte has arrived, then copies what is there,
    // up to `maxLength`, and answers the count: it never waits for more than
    // one byte. Throws SSHConnectionClosedException when the channel has
    // ended (the shell is gone), and whatever a user's cancel raises.
    virtual std::size_t read(std::uint8_t* buffer, std::size_t maxLength) = 0;
    // Puts bytes back in front of what has arrived, so the next read (or
    // the protocol, once it starts) sees them first.
    virtual void readPushBack(const std::uint8_t* bytes, std::size_t length) = 0;
    // What the shell and the programs it ran have written to their standard
    // error so far (its last kMaxErrorOutput bytes): the remote side's own
    // reason when something there fails. Empty where it is not kept.
    virtual std::string errorOutput() const { return {}; }

    static constexpr std::size_t kMaxErrorOutput = 4096;
};
