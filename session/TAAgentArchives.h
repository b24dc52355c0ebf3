// The agent archives the application carries among its resources: one bzip2
// tar archive per kind of remote machine, named "TamoTool-<system>-<machine>"
// after `uname -s` and `uname -m` (for example "TamoTool-Linux-x86_64.tbz2"),
// and beside each its checksum ("<name>.md5": the MD5 digest of the agent
// program inside, in lowercase hexadecimal). Unpacked in a home folder, an
// archive makes the agent program at the install path and its ".md5" file.
//
// The resources folder is "Resources" beside the program: in the folder of
// the running executable, or one or two folders above it. The build puts it
// at the top of the build tree (build/Resources), which the application and
// the test programs below it all find; an installed layout puts it beside
// the application.
//
// A value; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class TAAgentArchives {
public:
    static constexpr std::string_view kResourcesFolderName = "Resources";
    static constexpr std::string_view kArchiveType = "tbz2";
    static constexpr std::string_view kChecksumType = "md5";
    static constexpr std::string_view kArchivePrefix = "TamoTool-";

    explicit TAAgentArchives(std::string resourcesFolder) : folder_(std::move(resourcesFolder)) {}
    // The running application's; an empty folder (no archives) when none is found.
    static TAAgentArchives applicationArchives();
    static std::optional<std::string> applicationResourcesFolder();

    const std::string& folder() const { return folder_; }
    // "<folder>/<name>.<type>" when that file exists.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type) const;

    // The archive's name for a remote system and machine as uname prints
    // them; nothing when they hold anything but letters, digits, "_", "-"
    // and "." (they come from the remote side and become a local file name).
    static std::optional<std::string> archiveNameForSystem(std::string_view system, std::string_view machine);
    bool hasArchive(std::string_view name) const { return pathForResource(name, kArchiveType).has_value(); }
    // The checksum carried with the archive, without white space; nothing
    // when there is none or it is not a digest.
    std::optional<std::string> checksumForArchive(std::string_view name) const;

private:
    std::string folder_;
};
