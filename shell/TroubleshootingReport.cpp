/*
 * Builds one plain text from headed sections, each holding a file's contents or a tool's output.
 * Failures become the section's text, so one unreadable file does not end the report. The SSH and
 * PAM files pass through maskSecrets before they are added.
 */
#include "shell/TroubleshootingReport.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "foundation/QSFormat.h"
#include "foundation/Tessel.h"
#include "platform/files/SpecialFolders.h"

namespace {
std::string sectionHeading(const std::string& path) { return qsFormat("\n\n---------- %@: ----------\n", path); }
}  // namespace

std::string TroubleshootingReport::generateReport() {
    std::string report = "\n\n---------- (please enter your feedback above this line) ----------\n\n";
    report += "This report is designed to give our our support staff configuration information pertaining to your "
              "computer's SSH subsystem, as well as basic machine information.";
    report += sectionHeading("/etc/os-release") + getFileContentsOrErrorString("/etc/os-release");
    report += sectionHeading("/usr/bin/uname") + getToolOutput("/usr/bin/uname", std::vector<std::string>{"-a"});
    for (const std::string& path : {std::string("/etc/ssh/sshd_config"), std::string("/etc/ssh/ssh_config"),
                                    std::string("/etc/pam.d/sshd"), tamo::files::homeFolder() + "/.ssh/config"})
        report += sectionHeading(path) + maskSecrets(getFileContentsOrErrorString(path));
    return report;
}

std::string TroubleshootingReport::getToolOutput(const std::string& toolPath,
                                                 const std::optional<std::vector<std::string>>& arguments) {
    try {
        // A run without a result gives an empty section.
        return Tessel::runTool(toolPath, arguments, kToolTimeLimit).value_or("");
    } catch (const std::exception& e) {
        return qsFormat("exception: %@", std::string(e.what()));
    }
}

std::string TroubleshootingReport::getFileContentsOrErrorString(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // ENOENT stands in when the failed open left no error number. An empty file opens normally and
    // gives an empty string.
    if (!in) return std::strerror(errno ? errno : ENOENT);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TroubleshootingReport::maskSecrets(const std::string& text) {
    // The word must be followed directly by a space, an equals sign or a colon. So "ProxyPassword
    // = abc" becomes "ProxyPassword = ********", while "PasswordAuthentication yes" stays
    // readable.
    static const std::regex secretLine(R"(^(\s*\S*(?:password|passphrase|secret)[\s=:]+)\S.*$)",
                                       std::regex::icase | std::regex::multiline);
    return std::regex_replace(text, secretLine, "$1********");
}
