// The text the feedback command appends to a message for the support
// staff: this system's release (/etc/os-release), its kernel (uname -a)
// and its SSH configuration files. Values of lines that name a password or
// a passphrase are masked, so no secret leaves the machine in it.
//
// Class functions only; blocks while the tool runs (at most 30 s).
#pragma once

#include <optional>
#include <string>
#include <vector>

class TroubleshootingReport {
public:
    static constexpr double kToolTimeLimit = 30.0;

    static std::string generateReport();
    // The section of a tool: its output, or "exception: <reason>".
    static std::string getToolOutput(const std::string& toolPath,
                                     const std::optional<std::vector<std::string>>& arguments = std::nullopt);
    // The section of a file: its text, or the reason it cannot be read.
    static std::string getFileContentsOrErrorString(const std::string& path);
    // The text with the values of password and passphrase lines masked.
    static std::string maskSecrets(const std::string& text);
};
