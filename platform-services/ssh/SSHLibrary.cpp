/*
 * Supplies the library's fixed parts: the configuration defaults, the debug log's owner label and
 * the back-end table, whose maker builds a LibsshBackend.
 */
#include "platform-services/ssh/SSHLibrary.h"

#include "foundation/VarendalLogger.h"
#include "platform-services/ssh/LibsshBackend.h"

namespace tamo::ssh {

// Replaces the whole record, so call it before filling in any field.
void do_defaults(Config& config) {
    config = Config{};
    config.port = default_port > 0 ? default_port : kDefaultPort;
}

void LogContext::log(const std::string& line) const { VLOG_DEBUG("SSH %@: %@", owner_, line); }

std::unique_ptr<LogContext> log_init(const void* owner, const Config& config) {
    (void)owner;
    // The label is fixed here: user ann on host box logs as ann@box, even if the record changes
    // later.
    return std::make_unique<LogContext>(qsFormat("%@@%@", config.username, config.host));
}

void log_free(std::unique_ptr<LogContext>& context) { context.reset(); }

namespace {
std::unique_ptr<Backend> makeSSHBackend() { return std::make_unique<LibsshBackend>(); }
}  // namespace

const BackendEntry backends[] = {
    {kProtocolSSH, "ssh", makeSSHBackend},
    {0, nullptr, nullptr},
};

int ssh_fallback_cmd(Backend& /*backend*/) { return 0; }

}  // namespace tamo::ssh
