#include "TamoTool/TAIconListTask.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

// Each share of the limit a redrawn icon aims for: the PNG of a smaller
// image is not exactly smaller in proportion to its area.
constexpr double kRedrawMargin = 0.9;

// The PNG of the icon a handle stands for, at the size asked or, when that
// is too large for the reply's 16-bit length, drawn smaller until it fits;
// empty when it has none we can draw.
Bytes renderIcon(std::uint32_t handle, unsigned size) {
    const auto key = TAIconHandleTable::shared().keyForHandle(handle);
    if (!key || key->customIconPath.empty()) return {};
    struct stat st {};
    if (::lstat(key->customIconPath.c_str(), &st) != 0) return {};
    std::vector<std::uint8_t> icns;
    if (!ti::readCustomIconFamily(key->customIconPath, S_ISDIR(st.st_mode), icns)) return {};
    for (unsigned side = size; side >= ti::kMinIconSize;) {
        Bytes png = ti::iconFamilyAsPNG(icns, side);
        if (png.size() <= kTAMaxDataLength) return png;
        // The PNG grows about as the area: the side shrinks by the square
        // root of how far over the limit it is, and always by a pixel.
        const double scale = std::sqrt(double(kTAMaxDataLength) / double(png.size())) * kRedrawMargin;
        VLOG_DEBUG("The icon of handle %u is %@ bytes as PNG at %u pixels; drawn smaller.", handle, png.size(), side);
        side = std::min(side - 1, unsigned(double(side) * scale));
    }
    return {};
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
            if (!png.empty()) icons.emplace(handle, std::move(png));
        }
    } else {
        VLOG_DEBUG("Icon size %d is outside 1 to 1024; no icon drawn.", size);
    }
    // Answered even with no icon: the client waits for every request's reply.
    SC_ICON_LIST_MSG reply;
    reply.setSize(std::uint32_t(size));
    reply.setIconDictionary(std::move(icons));
    sendMessage(reply);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    VLOG_DEBUG("ELAPSED %f for %@", elapsed.count(), className());
    complete();
}
