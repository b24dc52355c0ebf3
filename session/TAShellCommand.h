// One command line for the plain shell of the start-up phase. A command that
// waits for its result is followed by "; echo TAMO_RESULT_IS:$?", so its
// output ends at the marker and the status follows on the same line; one
// that exits after it replaces the shell ("exec"), and nothing after it is
// shell output any more.
//
// Made and run on the connection's I/O thread; holds its channel only while
// it runs.
#pragma once

#include <string>
#include <string_view>

#include "foundation/QSBytes.h"
#include "session/TAShellChannel.h"

class TAShellCommand {
public:
    // What the shell echoes after a waiting command, before its status.
    static constexpr std::string_view kResultMarker = "TAMO_RESULT_IS:";
    // The status of a command whose status line could not be read: never a
    // shell's status (0 to 255), and never success.
    static constexpr int kUnreadableResult = -1;

    TAShellCommand() = default;
    virtual ~TAShellCommand() = default;
    TAShellCommand(const TAShellCommand&) = delete;
    TAShellCommand& operator=(const TAShellCommand&) = delete;

    // A command that waits for its result.
    static TAShellCommand command(std::string text);

    const std::string& commandText() const { return command_; }
    void setCommand(std::string command) { command_ = std::move(command); }
    void setWaitForResult(bool wait) { waitForResult_ = wait; }
    void setExitAfterCommand(bool exit) { exitAfterCommand_ = exit; }
    // The text the command printed before the marker.
    const std::string& output() const { return output_; }
    // The shell's status of the command; kUnreadableResult when its status
    // line did not hold a number.
    int result() const { return resultCode_; }

    // The line sent to the shell.
    Bytes commandAsData() const;
    // Writes the line and, when waiting for the result, reads the response.
    virtual void runWithConnection(TAShellChannel& connection);

    // Quotes a path for the shell's double quotes: the characters that keep
    // a meaning there ($ ` \ ") are escaped.
    static std::string quoted(std::string_view path);

protected:
    TAShellCommand(TAShellCommand&&) = default;
    void write(const Bytes& bytes);
    // Reads up to the marker (the bytes before it become the output), then
    // the status line.
    void readResponse();
    // Reads single bytes up to and including "\n", keeping them in `buffer`
    // when one is given.
    void readToNewlineIntoBuffer(Bytes* buffer);
    std::uint8_t readByte();

    TAShellChannel* connection_ = nullptr;  // set while running; not owned

private:
    std::string command_;
    std::string output_;
    int resultCode_ = 0;
    bool waitForResult_ = true;
    bool exitAfterCommand_ = false;
};
