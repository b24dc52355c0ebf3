#include "session/TAShellCommand.h"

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

Bytes TAShellCommand::commandAsData() const {
    std::string line;
    if (waitForResult_)
        line = command_ + "; echo " + std::string(kResultMarker) + "$?\n";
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
    while (connection_->read(&byte, 1) == 0) {
    }
    return byte;
}

void TAShellCommand::readResponse() {
    Bytes buffer;
    const std::size_t markerLength = kResultMarker.size();
    for (;;) {
        buffer.push_back(readByte());
        if (buffer.size() >= markerLength &&
            std::string_view(reinterpret_cast<const char*>(buffer.data()) + buffer.size() - markerLength,
                             markerLength) == kResultMarker)
            break;
    }
    output_.assign(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(markerLength));

    Bytes line;
    readToNewlineIntoBuffer(&line);
    std::string_view text(reinterpret_cast<const char*>(line.data()), line.size());
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    int value = 0;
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
