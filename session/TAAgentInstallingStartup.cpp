/*
 * Runs a connection's start-up conversation by wrapping the connection in a local adapter that
 * forwards the conversation's reads, writes, dialog requests and findings to it. The conversation
 * is given the archives set at construction, or is built without them when none were set. Adapter
 * and conversation live only for the length of the call, and the connection is borrowed
 * throughout.
 */
#include "session/TAAgentInstallingStartup.h"

#include "session/TAConnectGUI.h"
#include "session/TAConnection.h"
#include "session/TAStartupConversation.h"

namespace {

// The connection as the conversation sees it: its blocking start-up channel,
// its dialog's first-use sheet and the detected system kept on it.
class ConnectionShell final : public TAStartupConnection {
public:
    explicit ConnectionShell(TAConnection& connection) : connection_(connection) {}

    std::size_t write(const std::uint8_t* bytes, std::size_t length) override {
        return connection_.write(std::span<const std::uint8_t>(bytes, length));
    }
    std::size_t read(std::uint8_t* buffer, std::size_t maxLength) override {
        return connection_.read(buffer, maxLength);
    }
    void readPushBack(const std::uint8_t* bytes, std::size_t length) override {
        connection_.readPushBack(std::span<const std::uint8_t>(bytes, length));
    }
    std::string errorOutput() const override { return connection_.startupErrorOutput(); }
    void uploadProgressPercentage(double percentage) override { connection_.uploadProgressPercentage(percentage); }
    void showFirstUseSheet() override {
        // gui() returns a shared copy, so the dialog outlives this call even if another thread
        // clears it meanwhile; without a dialog the request is dropped.
        if (auto dialog = connection_.gui()) dialog->showFirstUseSheet();
    }
    void endFirstUseSheet() override {
        if (auto dialog = connection_.gui()) dialog->endFirstUseSheet();
    }
    void setInitiallyDetectedDarwinVersion(int version) override {
        connection_.setInitiallyDetectedDarwinVersion(version);
    }
    void setRemoteArchitecture(const std::string& architecture) override {
        connection_.setRemoteArchitecture(architecture);
    }

private:
    // Borrowed, not owned: the connection has to outlive the shell.
    TAConnection& connection_;
};

}  // namespace

void TAAgentInstallingStartup::runStartupConversation(TAConnection& connection) {
    ConnectionShell shell(connection);
    if (archives_)
        TAStartupConversation(shell, *archives_).run();
    else
        TAStartupConversation(shell).run();
}
