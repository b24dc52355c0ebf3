// The agent's one server: examines the command line, writes the start line
// that tells the application the chunked protocol begins, makes the
// connection, starts the reader thread and runs the writer on the calling
// (main) thread. Made by main on the main thread before any other thread
// exists; never released.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TamoTool/TAServerConnection.h"

class TAServer {
public:
    // The line after which every byte is a chunk.
    static constexpr std::string_view kStartLine = "TAMO_SERVER_STARTED\n";
    static constexpr std::string_view kVersion = "2.7";
    // The agent's defaults domain, kept in its install folder.
    static constexpr const char* kDefaultsDomain = "TamoTool";
    static constexpr const char* kDebugLoggingKey = "debugLoggingEnabled";
    // The development build of the application that debug mode serves.
    static constexpr const char* kDebugClientPath = "/Build/Debug/Tamo.app/Contents/MacOS/Tamo";

    static TAServer& sharedServer();

    // Serves the protocol on the two descriptors. Answers only when the
    // command line is refused (status 0); otherwise the process ends from
    // the reader thread: 0 at the end of input, 1 on a read failure.
    int run(const std::vector<std::string>& arguments, int inFd, int outFd);

private:
    TAServer() = default;
    void readDefaults();
    // Debug builds only: the child's pipes in place of the given descriptors.
    bool startDebugClient(int& inFd, int& outFd);

    bool debugMode_ = false;
    std::unique_ptr<TAServerConnection> connection_;
};
