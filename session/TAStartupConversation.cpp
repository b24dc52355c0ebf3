#include "session/TAStartupConversation.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <random>
#include <vector>

#include "foundation/QSFormat.h"
#include "foundation/VarendalLogger.h"
#include "protocol/TAServerFileManager.h"
#include "session/SSHConnectionClosedException.h"

namespace {

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// The first two numbers of a release such as "6.1.0-18-amd64"; 0 for a
// number that is not there.
std::pair<int, int> versionOf(std::string_view release) {
    auto number = [&](std::string_view& text) {
        int value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end == text.data()) return 0;
        text.remove_prefix(std::size_t(end - text.data()));
        return value;
    };
    const int major = number(release);
    if (release.empty() || release.front() != '.') return {major, 0};
    release.remove_prefix(1);
    return {major, number(release)};
}

[[noreturn]] void fail(std::string_view text) { throw TAStartupConversationException(std::string(text)); }

// A name the remote side gave, as a failure text may show it: printable
// ASCII only, and not too long.
std::string shown(std::string_view name) {
    std::string out;
    for (unsigned char c : name) {
        if (out.size() >= TAStartupConversation::kMaxShownNameLength) return out + "...";
        out += c >= 0x20 && c < 0x7F ? char(c) : '?';
    }
    return out.empty() ? std::string("?") : out;
}

std::string joined(const std::vector<std::string_view>& parts, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) out += (out.empty() ? "" : " ") + std::string(parts[i]);
    return out;
}

std::string_view canonicalMachine(std::string_view machine) {
    for (const auto& [alias, name] : TAStartupConversation::kMachineAliases)
        if (machine == alias) return name;
    return machine;
}

std::string toolPath() { return TAServerFileManager::toolPath(); }
std::string installFolder() { return TAServerFileManager::appHelperSubpath(); }

}  // namespace

TAStartupConversation::TAStartupConversation(TAStartupConnection& connection)
    : TAStartupConversation(connection, TAAgentArchives::applicationArchives()) {}

TAStartupConversation::TAStartupConversation(TAStartupConnection& connection, TAAgentArchives archives)
    : connection_(connection), archives_(std::move(archives)) {}

void TAStartupConversation::run() {
    VLOG_DEBUG("startup conversation running...");
    checkRemoteOS();
    if (startTool()) return;
    connection_.showFirstUseSheet();
    uploadTool();
    connection_.endFirstUseSheet();
    if (!startTool(true)) fail(kNotStartedText);
}

TAStartupConversation::RemoteSystem TAStartupConversation::parseSystem(std::string_view unameOutput,
                                                                       const TAAgentArchives& archives) {
    // uname -srm: the system, its release, then the machine (which may hold
    // blanks, as "Power Macintosh" does).
    const auto parts = words(unameOutput);
    if (parts.size() < 3) fail(kUnidentifiedText);
    const std::string machineShown = shown(joined(parts, 2));
    if (parts[0] != kSupportedSystem) fail(qsFormat(kNotSupportedFormat, machineShown, shown(parts[0])));
    RemoteSystem system;
    const auto [major, minor] = versionOf(parts[1]);
    if (major < kMinimumSystemVersion || (major == kMinimumSystemVersion && minor < kMinimumSystemMinorVersion))
        fail(qsFormat(kTooOldFormat, shown(parts[1])));
    system.majorVersion = major;
    const std::string_view machine = parts.size() == 3 ? canonicalMachine(parts[2]) : std::string_view();
    auto name = TAAgentArchives::archiveNameForSystem(parts[0], machine);
    if (!name || !archives.hasArchive(*name)) {
        VLOG_ALWAYS("No agent archive for %@ %@ in %@", std::string(parts[0]), machineShown, archives.folder());
        fail(qsFormat(kNotSupportedFormat, machineShown, shown(parts[0])));
    }
    system.machine = std::string(machine);
    system.archiveName = *name;
    return system;
}

std::string TAStartupConversation::remoteReason(std::string_view errorOutput) {
    std::string reason;
    bool blank = true;
    for (unsigned char c : errorOutput) {
        const bool space = c < 0x20 || c == 0x7F;
        if (space && blank) continue;
        reason += space ? ' ' : char(c);
        blank = space;
    }
    while (!reason.empty() && reason.back() == ' ') reason.pop_back();
    // The end tells: a loader or a shell says what failed last.
    if (reason.size() > kMaxShownReasonLength) reason = "..." + reason.substr(reason.size() - kMaxShownReasonLength);
    return reason;
}

std::string TAStartupConversation::agentFailedText(std::string_view errorOutput) {
    const std::string reason = remoteReason(errorOutput);
    return reason.empty() ? std::string(kNotStartedText) : qsFormat(kAgentFailedFormat, reason);
}

std::string TAStartupConversation::errorOutputSince(const std::string& before) const {
    std::string after = connection_.errorOutput();
    // Only what the step brought: the shell's start-up files may have
    // written warnings before.
    if (after.starts_with(before)) after.erase(0, before.size());
    return after;
}

void TAStartupConversation::failNotStarted(const std::string& before) { fail(agentFailedText(errorOutputSince(before))); }

void TAStartupConversation::checkRemoteOS() {
    auto uname = TAShellCommand::command("uname -srm");
    uname.runWithConnection(connection_);
    if (uname.result() != 0) fail(kUnidentifiedText);
    const RemoteSystem system = parseSystem(uname.output(), archives_);
    connection_.setInitiallyDetectedDarwinVersion(system.majorVersion);
    connection_.setRemoteArchitecture(system.machine);
    archiveName_ = system.archiveName;
    VLOG_DEBUG("-toolResourceNameForRemoteDarwinVersion returns: %@", archiveName_);
}

bool TAStartupConversation::startTool() { return startTool(false); }

bool TAStartupConversation::startTool(bool justInstalled) {
    const std::string tool = TAShellCommand::quotedFromHome(toolPath());
    auto test = TAShellCommand::command("test -x " + tool);
    test.runWithConnection(connection_);
    // Just unpacked, an agent that is not executable sits on a disk that
    // runs nothing (a home mounted noexec): starting it lets the shell say so.
    if (test.result() != 0 && !justInstalled) return false;

    // The digest of the installed program itself: a damaged or replaced
    // agent beside an intact checksum file must not be started.
    auto digest = TAShellCommand::command("md5sum " + tool);
    digest.runWithConnection(connection_);
    const auto digestWords = words(digest.output());
    if (digest.result() != 0 || digestWords.empty()) {
        VLOG_ALWAYS("WARNING: Unable to retrieve md5 of remote tool.");
        return false;
    }
    const auto carried = archives_.checksumForArchive(archiveName_);
    if (!carried) {
        VLOG_ALWAYS("WARNING: Internal build error: no MD5 sum for %@.", archiveName_);
        return false;
    }
    std::string remote(digestWords[0]);
    for (char& c : remote) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool same = remote == *carried;
    VLOG_DEBUG("REMOTE TOOL IS %@", std::string(same ? "SAME" : "DIFFERENT"));
    if (!same) return false;

    const std::string errorsBefore = connection_.errorOutput();
    TAShellCommand exec;
    exec.setCommand(tool);
    exec.setWaitForResult(false);
    exec.setExitAfterCommand(true);
    exec.runWithConnection(connection_);
    readStartToken(errorsBefore);
    return true;
}

void TAStartupConversation::readStartToken(const std::string& errorsBefore) {
    VLOG_DEBUG("Reading bytes to detect server hello token");
    // The shell has been replaced: whatever stands where the token should,
    // there is no shell left to install into, so a missing token is final.
    // Only the token's own bytes are read; what follows stays buffered for
    // the protocol.
    std::string seen;
    try {
        while (seen.size() < kStartToken.size()) {
            std::uint8_t buffer[kStartToken.size()];
            const std::size_t n = connection_.read(buffer, kStartToken.size() - seen.size());
            seen.append(reinterpret_cast<const char*>(buffer), n);
            if (!kStartToken.starts_with(seen)) {
                connection_.readPushBack(reinterpret_cast<const std::uint8_t*>(seen.data()), seen.size());
                VLOG_ALWAYS("Did not receive server hello token");
                failNotStarted(errorsBefore);
            }
            if (seen.size() == n && seen.size() < kStartToken.size())
                VLOG_DEBUG("Read beginning of server hello token, now reading to newline");
        }
    } catch (const SSHConnectionClosedException&) {
        VLOG_ALWAYS("Did not receive server hello token");
        failNotStarted(errorsBefore);
    }
    VLOG_DEBUG("Sucessfully read server hello token including newline");
}

std::string TAStartupConversation::newInstallToken() {
    std::random_device random;
    const std::uint64_t value = (std::uint64_t(random()) << 32) | random();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

void TAStartupConversation::uploadTool() {
    const auto archive = archives_.pathForResource(archiveName_, TAAgentArchives::kArchiveType);
    const std::string path =
        archive.value_or(archives_.folder() + "/" + archiveName_ + "." + std::string(TAAgentArchives::kArchiveType));
    const std::string token = newInstallToken();
    const std::string stagingName = std::string(kUploadPrefix) + token;
    const std::string uploadName = stagingName + "." + std::string(TAAgentArchives::kArchiveType);
    VLOG_DEBUG("uploading %@ [%@] as %@", path, archiveName_, uploadName);
    TASCPUpload upload(path, uploadName);
    upload.setListener(&connection_);
    upload.runWithConnection(connection_);
    if (upload.error() || upload.result() != 0) {
        // Part of the archive may have arrived.
        if (upload.channelInStep()) removeInstallFiles(uploadName, stagingName);
        fail(std::string(kUploadFailedPrefix) + (upload.error() ? *upload.error() : std::string(kBadResultText)));
    }

    // Unpacked beside the installed agent (in the same home folder, so on
    // the same disk), then renamed over it: the program and its checksum
    // file are each replaced whole, never seen half written.
    const std::string staged = stagingName + "/" + installFolder() + "/";
    const std::string target = installFolder() + "/";
    const std::string tool(TAServerFileManager::kToolName);
    const std::string templ(TAServerFileManager::kPartialPackageTemplateName);
    const std::string errorsBefore = connection_.errorOutput();
    auto unpack = TAShellCommand::command(
        "mkdir -p " + TAShellCommand::quotedFromHome(installFolder()) + " && mkdir " +
        TAShellCommand::quotedFromHome(stagingName) + " && tar xjf " + TAShellCommand::quotedFromHome(uploadName) +
        " -C " + TAShellCommand::quotedFromHome(stagingName) +
        // The partial-package template, when the archive carries one, is a
        // folder: the old one goes first, so the new one is not moved into it.
        " && { [ ! -d " + TAShellCommand::quotedFromHome(staged + templ) + " ] || { rm -rf " +
        TAShellCommand::quotedFromHome(target + templ) + " && mv -f " + TAShellCommand::quotedFromHome(staged + templ) +
        " " + TAShellCommand::quotedFromHome(target + templ) + "; }; }" + " && mv -f " +
        TAShellCommand::quotedFromHome(staged + tool + ".md5") + " " + TAShellCommand::quotedFromHome(target + tool + ".md5") +
        " && mv -f " + TAShellCommand::quotedFromHome(staged + tool) + " " + TAShellCommand::quotedFromHome(target + tool));
    unpack.runWithConnection(connection_);
    const bool unpacked = unpack.result() == 0;
    const bool removed = removeInstallFiles(uploadName, stagingName);
    if (!unpacked) {
        // tar's own reason (a missing bzip2, a full disk) when it gave one.
        const std::string reason = remoteReason(errorOutputSince(errorsBefore));
        fail(reason.empty() ? std::string(kUnpackFailedText) : std::string(kUnpackFailedText) + " (" + reason + ")");
    }
    if (!removed) fail(kRemoveFailedText);
}

bool TAStartupConversation::removeInstallFiles(const std::string& archiveName, const std::string& stagingName) {
    auto remove = TAShellCommand::command(
        "rm -rf " + TAShellCommand::quotedFromHome(archiveName) + " " + TAShellCommand::quotedFromHome(stagingName) +
        " && { find \"$HOME/\" -maxdepth 1 -name '" + std::string(kUploadPrefix) + "?*' -mmin +" +
        std::to_string(kStaleLeftoverMinutes) + " -exec rm -rf {} + 2>/dev/null; true; }");
    remove.runWithConnection(connection_);
    return remove.result() == 0;
}
