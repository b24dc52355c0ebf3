#include "tasks/TAPartialPackageWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "foundation/PlistValue.h"
#include "foundation/QSFileManager.h"
#include "foundation/QSPropertyListSerialization.h"
#include "foundation/VarendalLogger.h"
#include "platform/files/PathNames.h"
#include "protocol/TADestinationFolder.h"
#include "protocol/TAFileInfo.h"
#include "protocol/TAServerFileManager.h"
#include "tasks/TAPathTranslator.h"

namespace {

TAPartialPackageWriter::StepHook& stepHook() {
    static TAPartialPackageWriter::StepHook hook;
    return hook;
}

constexpr std::string_view kContainedFolderName = "ContainedPackage";
static_assert(TAServerFileManager::kContainedPackageFolder.ends_with("/ContainedPackage"));

void stepDone(const std::string& path) {
    if (const auto& hook = stepHook()) hook(path);
}

// Copies the template folder `from` (ours, trusted) to `to` beneath the
// destination, folder by folder and file by file, never through a link.
bool copyTemplate(const TADestinationFolder& destination, const std::filesystem::path& from, const std::string& to) {
    if (!destination.makeDirectory(to)) return false;
    stepDone(to);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(from, ec)) {
        const std::string target = to + "/" + entry.path().filename().string();
        if (entry.is_symlink(ec)) continue;
        // The folder the package goes in is made last, by the caller.
        if (entry.path().filename() == std::filesystem::path(kContainedFolderName)) continue;
        if (entry.is_directory(ec)) {
            if (!copyTemplate(destination, entry.path(), target)) return false;
            continue;
        }
        tamo::files::UniqueFd in(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        tamo::files::UniqueFd out;
        if (!in || !destination.createFile(target, false, out)) return false;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            if (n < 0) return false;
            if (n == 0) break;
            if (::write(out.get(), buffer, static_cast<std::size_t>(n)) != n) return false;
        }
        // The wrapper's program stays a program.
        struct stat st {};
        if (::fstat(in.get(), &st) == 0 && (st.st_mode & 0111) != 0 && ::fchmod(out.get(), st.st_mode & 0755) != 0)
            return false;
        stepDone(target);
    }
    return !ec;
}

// A package's icon path as its information names it: relative, and inside
// the package once joined to it.
bool isCleanRelativePath(std::string_view path) {
    return !path.empty() && path.front() != '/' && TAPathTranslator::isCleanAbsolutePath("/" + std::string(path));
}

}  // namespace

void TAPartialPackageWriter::setStepHookForTesting(StepHook hook) { stepHook() = std::move(hook); }

std::string TAPartialPackageWriter::parkedWrapperPath(const std::string& packagePath) {
    return tamo::files::companionPath(packagePath, ".tamo-parked");
}

bool TAPartialPackageWriter::createWrapper(const std::string& packagePath, const std::string& templateFolder,
                                           const TAFileInfo& info) const {
    // Built beside its place under the parked name and moved there whole,
    // the folder the package goes in made last: a stop half way leaves a
    // parked wrapper without that folder, which the next transfer removes,
    // never a package that holds pieces of ours.
    // One left by an earlier stop goes: the whole package comes again.
    const std::string wrapper = parkedWrapperPath(packagePath);
    std::error_code ec;
    std::filesystem::remove_all(wrapper, ec);
    const auto failed = [&] {
        std::filesystem::remove_all(wrapper, ec);
        return false;
    };
    if (templateFolder.empty() || !copyTemplate(destination_, templateFolder, wrapper)) {
        VLOG_DEBUG("Got error copying partial pkg template %@ to %@.", templateFolder, wrapper);
        return failed();
    }
    (void)QSFileManager::setIsBundle(wrapper);
    const std::string templatePlist = wrapper + "/" + std::string(kInfoPlistTemplate);
    const std::string plist = wrapper + "/" + std::string(kInfoPlist);
    std::optional<PlistValue> dictionary;
    {
        tamo::files::UniqueFd fd;
        if (destination_.openFile(templatePlist, O_RDONLY, fd)) {
            Bytes bytes;
            char buffer[16384];
            ssize_t n;
            while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
            dictionary = readPropertyList(bytes);
        }
    }
    if (!dictionary || !dictionary->isDictionary()) {
        VLOG_DEBUG("BUILD PROBLEM: file %@ could not be opened", kInfoPlistTemplate);
    } else if (info.hasPackageIconFile() && info.hasPackageIconPath() &&
               info.packageIconFile() != kPartialFileIconName && isCleanRelativePath(info.packageIconPath()) &&
               destination_.contains(wrapper + "/" + info.packageIconPath())) {
        // The incoming package names its own icon: the partial-file icon
        // takes that place, so the finished package's Info.plist points at
        // the icon that will replace it.
        const std::string iconPath = wrapper + "/" + info.packageIconPath();
        std::string folder = wrapper;
        const std::string relativeFolder = tamo::files::parentOf("/" + info.packageIconPath());
        std::size_t start = 1;
        while (start < relativeFolder.size()) {
            const auto end = std::min(relativeFolder.find('/', start), relativeFolder.size());
            folder += "/" + relativeFolder.substr(start, end - start);
            struct stat st {};
            if (!destination_.statItem(folder, st) && !destination_.makeDirectory(folder)) {
                VLOG_DEBUG("Could not create intermediate icon path %@", folder);
                break;
            }
            start = end + 1;
        }
        if (!destination_.renameItem(wrapper + "/" + std::string(kPartialFileIcon), iconPath))
            VLOG_DEBUG("----------> Error moving partial package icon into place");
        (*dictionary->asDictionary())["CFBundleIconFile"] = PlistValue(info.packageIconFile());
        try {
            const std::string xml = writeXMLPropertyList(*dictionary);
            tamo::files::UniqueFd out;
            if (destination_.createFile(plist, false, out))
                (void)!::write(out.get(), xml.data(), xml.size());
        } catch (const std::exception& e) {
            VLOG_DEBUG("----------> Error creating Info.plist for partial package package %@: %@", packagePath,
                       e.what());
        }
    } else {
        VLOG_DEBUG("Package %@ has no icon, using partial package icon name", packagePath);
        if (!destination_.renameItem(templatePlist, plist))
            VLOG_DEBUG("----------> Error moving Info.plist.template into place!");
    }
    const std::string contained = wrapper + "/" + std::string(TAServerFileManager::kContainedPackageFolder);
    if (!destination_.makeDirectory(contained)) return failed();
    stepDone(contained);
    if (auto moved = destination_.renameItem(wrapper, packagePath); !moved) {
        VLOG_DEBUG("%@", moved.message);
        return failed();
    }
    stepDone(packagePath);
    return true;
}

void TAPartialPackageWriter::clearParkedWrapper(const std::string& packagePath) const {
    const std::string parked = parkedWrapperPath(packagePath);
    struct stat st {};
    if (!destination_.statItem(parked, st) || !S_ISDIR(st.st_mode)) return;
    // Stopped between the two moves: the wrapper still holds the package and
    // goes back under its name, so the transfer resumes the package.
    const std::string contained = parked + "/" + std::string(TAServerFileManager::kContainedPackageFolder);
    struct stat packageStatus {};
    const auto package = destination_.statItem(packagePath, packageStatus);
    if (!package && package.code == tamo::files::kFnfErr && destination_.statItem(contained, st) &&
        S_ISDIR(st.st_mode) && destination_.renameItem(parked, packagePath)) {
        VLOG_DEBUG("Put the parked wrapper of %@ back", packagePath);
        return;
    }
    // Stopped after them, or while the wrapper was built: what is left is
    // a wrapper without the package.
    std::error_code ec;
    std::filesystem::remove_all(parked, ec);
    if (ec) VLOG_DEBUG("Could not remove the parked wrapper %@: %@", parked, ec.message());
}

bool TAPartialPackageWriter::unwrap(const std::string& packagePath) const {
    // Parked beside it while the package moves out, under a name a later
    // transfer finds again should this one be stopped half way.
    clearParkedWrapper(packagePath);
    const std::string parked = parkedWrapperPath(packagePath);
    if (!destination_.renameItem(packagePath, parked)) return false;
    stepDone(parked);
    const std::string contained = parked + "/" + std::string(TAServerFileManager::kContainedPackageFolder);
    if (auto moved = destination_.renameItem(contained, packagePath); !moved) {
        VLOG_DEBUG("%@", moved.message);
        // The wrapper goes back under its own name, so the package can
        // still be found and resumed.
        if (!destination_.renameItem(parked, packagePath))
            VLOG_DEBUG("Could not move the wrapper %@ back to %@", parked, packagePath);
        return false;
    }
    stepDone(packagePath);
    std::error_code ec;
    std::filesystem::remove_all(parked, ec);
    stepDone(parked);
    return !ec;
}
