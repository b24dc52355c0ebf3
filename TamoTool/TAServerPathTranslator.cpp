/*
 * Turns client paths into local ones in two stages: TAServerFileManager resolves the text to a
 * place in the volumes folder, then the first component is checked to be a volume that is shown
 * and present. The opposite direction is left to TAServerFileManager alone.
 */
#include "TamoTool/TAServerPathTranslator.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "platform/files/UniqueHandle.h"
#include "protocol/TAServerFileManager.h"

std::optional<std::string> TAServerPathTranslator::translateRemotePath(std::string_view clientPath) const {
    auto local = TAServerFileManager::resolveClientPath(clientPath);
    if (!local) return std::nullopt;
    const std::string volumes = TAServerFileManager::volumesFolder();
    if (local->str() == volumes) return local->str();
    // The first component below the volumes folder must be a volume.
    const std::string_view rest = std::string_view(local->str()).substr(volumes.size() + 1);
    // With a volumes folder "/V", the local path "/V/Test/docs" leaves "Test/docs" and gives
    // "Test". Without a further slash, find returns npos and the whole rest is the name.
    const std::string volumeName(rest.substr(0, rest.find('/')));
    const std::string volumePath = volumes + "/" + volumeName;
    struct stat st {};
    // lstat looks at the entry itself, so a volume link whose target is gone still passes here;
    // realpath below refuses it when the volume itself is asked for.
    if (!TAServerFileManager::isShownVolumeName(volumeName) || ::lstat(volumePath.c_str(), &st) != 0)
        return std::nullopt;
    if (local->str() != volumePath) return local->str();
    std::unique_ptr<char, decltype(&std::free)> target(::realpath(volumePath.c_str(), nullptr), &std::free);
    if (!target) return std::nullopt;
    return std::string(target.get());
}

std::optional<std::string> TAServerPathTranslator::translateLocalPath(std::string_view localPath) const {
    return TAServerFileManager::clientPathForPath(localPath);
}
