/*
 * Builds a shell command line, sends it through a channel and picks the output and status out of
 * the reply. A waiting command is read in a fixed order: past the output marker's line, up to the
 * result marker, then the status line. Marker searches read in blocks and push back what they read
 * too far, so the next step finds it. runWithConnection sets the channel pointer that the reading
 * and writing methods use, so they must be called from within it.
 */
#include "session/TAShellCommand.h"

#include <algorithm>
#include <charconv>

#include "foundation/VarendalLogger.h"

TAShellCommand TAShellCommand::command(std::string text) {
    TAShellCommand command;
    command.setCommand(std::move(text));
    return command;
}

std::string TAShellCommand::quoted(std::string_view path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '$' || c == '`' || c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string TAShellCommand::quotedFromHome(std::string_view relativePath) {
    std::string inner = quoted(relativePath);
    // The opening quote of `inner` is dropped to join the two halves: a$b becomes "$HOME/a\$b",
    // where the shell expands HOME but not the path's own $.
    return "\"$HOME/" + inner.substr(1);
}

Bytes TAShellCommand::commandAsData() const {
    // Waiting is the default and is tested first, so an exec line also needs
    // setWaitForResult(false).
    std::string line;
    if (waitForResult_)
        line = "echo " + std::string(kOutputMarker) + "; " + command_ + "; echo " + std::string(kResultMarker) + "$?\n";
    else if (exitAfterCommand_)
        line = "exec " + command_ + "\n";
    else
        line = command_ + "\n";
    VLOG_DEBUG("Sending %@", line);
    return Bytes(line.begin(), line.end());
}

void TAShellCommand::runWithConnection(TAShellChannel& connection) {
    connection_ = &connection;
    write(commandAsData());
    if (waitForResult_) readResponse();
    connection_ = nullptr;
}

void TAShellCommand::write(const Bytes& bytes) {
    if (!bytes.empty()) connection_->write(bytes.data(), bytes.size());
}

std::uint8_t TAShellCommand::readByte() {
    std::uint8_t byte = 0;
    // The channel's end arrives as an exception, so a count of zero just asks again.
    while (connection_->read(&byte, 1) == 0) {
    }
    return byte;
}

void TAShellCommand::readPastMarker(std::string_view marker, std::string* kept, std::size_t cap) {
    // `window` holds the bytes not yet known to lie before the marker: fewer
    // than the marker's length left from the reads before, then a block.
    std::string window;
    std::uint8_t block[kReadBlockBytes];
    for (;;) {
        const std::size_t n = connection_->read(block, sizeof block);
        window.append(reinterpret_cast<const char*>(block), n);
        const std::size_t at = window.find(marker);
        // The marker may be split between two reads, so without a match its length less one stays
        // in the window. For the 15-byte result marker, a 100-byte window gives up 86 bytes and
        // keeps 14.
        const std::size_t before = at == std::string::npos ? window.size() - std::min(window.size(), marker.size() - 1) : at;
        if (kept && kept->size() < cap) kept->append(window, 0, std::min(before, cap - kept->size()));
        if (at != std::string::npos) {
            const std::size_t after = at + marker.size();
            if (after < window.size())
                connection_->readPushBack(reinterpret_cast<const std::uint8_t*>(window.data()) + after, window.size() - after);
            return;
        }
        window.erase(0, before);
    }
}

void TAShellCommand::readOutputStart() {
    readPastMarker(kOutputMarker, nullptr, 0);
    readToNewlineIntoBuffer(nullptr);
}

void TAShellCommand::readResult() {
    output_.clear();
    readPastMarker(kResultMarker, &output_, kMaxOutputBytes);

    Bytes line;
    readToNewlineIntoBuffer(&line);
    std::string_view text(reinterpret_cast<const char*>(line.data()), line.size());
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    int value = 0;
    // Parsing stops at the newline, so "127\n" gives 127.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end != text.data()) {
        resultCode_ = value;
        VLOG_DEBUG("Got result %d", value);
    } else {
        // A status that cannot be read is no proof that the command worked.
        resultCode_ = kUnreadableResult;
        VLOG_ALWAYS("WARNING: could not read result code");
    }
}

void TAShellCommand::readToNewlineIntoBuffer(Bytes* buffer) {
    for (;;) {
        const std::uint8_t byte = readByte();
        if (buffer) buffer->push_back(byte);
        if (byte == '\n') return;
    }
}
