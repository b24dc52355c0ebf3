#include "TamoTool/TAIconListTask.h"

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "TamoTool/TAIconHandleTable.h"
#include "foundation/VarendalLogger.h"
#include "platform/icons/CustomIcon.h"
#include "platform/icons/IconFamily.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAFileOperationMessages.h"

namespace ti = tamo::icons;

namespace {

// The PNG of the icon a handle stands for; empty when it has none we can draw.
Bytes renderIcon(std::uint32_t handle, unsigned size) {
    const auto key = TAIconHandleTable::shared().keyForHandle(handle);
    if (!key || key->customIconPath.empty()) return {};
    struct stat st {};
    if (::lstat(key->customIconPath.c_str(), &st) != 0) return {};
    std::vector<std::uint8_t> icns;
    if (!ti::readCustomIconFamily(key->customIconPath, S_ISDIR(st.st_mode), icns)) return {};
    return ti::iconFamilyAsPNG(icns, size);
}

}  // namespace

void TAIconListTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    auto request = std::dynamic_pointer_cast<CS_REQUEST_ICON_LIST_MSG>(message);
    if (!request) {
        TATask::messageReceived(message);
        return;
    }
    // The agent's system always reports a version with custom icons.
    startWorkerThread("icon", [this, request] { subthreadPerformGetIcons(request); });
}

void TAIconListTask::subthreadPerformGetIcons(const std::shared_ptr<CS_REQUEST_ICON_LIST_MSG>& request) {
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t size = request->size();
    std::map<std::uint32_t, Bytes> icons;
    // The size comes from the peer: a bitmap of any other size is either
    // nothing or more memory than any icon needs.
    if (size >= std::int32_t(ti::kMinIconSize) && size <= std::int32_t(ti::kMaxIconSize)) {
        for (const auto handle : request->remoteIconRefs()) {
            if (!running()) return;
            auto png = renderIcon(handle, unsigned(size));
            // The reply carries each icon behind a 16-bit length: a larger
            // one cannot travel, and the item keeps its generic icon.
            if (png.size() > kTAMaxDataLength) {
                VLOG_DEBUG("The icon of handle %u is %@ bytes as PNG; too large to send.", handle, png.size());
                continue;
            }
            if (!png.empty()) icons.emplace(handle, std::move(png));
        }
    } else {
        VLOG_DEBUG("Icon size %d is outside 1 to 1024; no icon drawn.", size);
    }
    if (!icons.empty()) {
        SC_ICON_LIST_MSG reply;
        reply.setSize(std::uint32_t(size));
        reply.setIconDictionary(std::move(icons));
        sendMessage(reply);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    VLOG_DEBUG("ELAPSED %f for %@", elapsed.count(), className());
    complete();
}
