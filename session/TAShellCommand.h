// One command line for the plain shell of the start-up phase. A command that
// waits for its result is framed by markers of our own:
// "echo TAMO_OUTPUT_BEGINS:; <command>; echo TAMO_RESULT_IS:$?", and only
// what lies between them is its output, so whatever the login shell's
// start-up files print (an echo in .bashrc, a banner) is read past and
// dropped; the status follows the second marker on the same line. One that
// exits after it replaces the shell ("exec"), and nothing after it is shell
// output any more.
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
    // What the shell echoes on a line of its own before a waiting command runs.
    static constexpr std::string_view kOutputMarker = "TAMO_OUTPUT_BEGINS:";
    // The most of a command's output that is kept; the rest is read and
    // dropped (the commands of the conversation print a line or two).
    static constexpr std::size_t kMaxOutputBytes = 64 * 1024;
    // Bytes asked of the channel at a time while looking for a marker.
    static constexpr std::size_t kReadBlockBytes = 16 * 1024;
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
    // The text the command printed between the markers (at most
    // kMaxOutputBytes of it).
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
    // A path below the remote home folder, for the shell: "$HOME/<path>" in
    // double quotes, the path escaped as by quoted(). The login shell's
    // start-up files may change the working folder, so nothing of the
    // conversation leans on it.
    static std::string quotedFromHome(std::string_view relativePath);

protected:
    TAShellCommand(TAShellCommand&&) = default;
    void write(const Bytes& bytes);
    // Reads past the output marker's line, dropping what came before it.
    void readOutputStart();
    // Reads up to the result marker (the bytes before it become the
    // output), then the status line.
    void readResult();
    void readResponse() {
        readOutputStart();
        readResult();
    }
    // Reads single bytes up to and including "\n", keeping them in `buffer`
    // when one is given.
    void readToNewlineIntoBuffer(Bytes* buffer);
    std::uint8_t readByte();
    // Reads until `marker` has gone by, in blocks, keeping up to `cap` of the
    // bytes before it in `kept` (when given); bytes read past the marker are
    // pushed back.
    void readPastMarker(std::string_view marker, std::string* kept, std::size_t cap);

    TAShellChannel* connection_ = nullptr;  // set while running; not owned

private:
    std::string command_;
    std::string output_;
    int resultCode_ = 0;
    bool waitForResult_ = true;
    bool exitAfterCommand_ = false;
};
