#include "session/TAConnectionServices.h"

#include <mutex>

#include "session/TAAgentInstallingStartup.h"
#include "session/TAConnectionStartup.h"

namespace {

class NullConnectionServices final : public TAConnectionServices {
public:
    std::shared_ptr<TAFilesCacheBase> makeFilesCache(TAConnection&) override { return nullptr; }
    std::shared_ptr<TAIconCacheBase> makeIconCache() override { return nullptr; }
    void showFilesWindow(const std::shared_ptr<TAConnection>&, const std::optional<std::string>&) override {}
    std::shared_ptr<TATask> makeUploadTask(const std::shared_ptr<TAConnection>&, const std::vector<std::string>&,
                                           const std::string&) override {
        return nullptr;
    }
    std::shared_ptr<TATask> makeReceiveTask(const std::shared_ptr<TAConnection>&, const std::vector<std::string>&,
                                            const std::string&) override {
        return nullptr;
    }
    std::string preferredDownloadPath() override { return {}; }
};

std::mutex& slotLock() {
    static std::mutex lock;
    return lock;
}
std::shared_ptr<TAConnectionServices>& servicesSlot() {
    static std::shared_ptr<TAConnectionServices> services;  // guarded by slotLock()
    return services;
}
std::shared_ptr<TAConnectionStartup>& startupSlot() {
    static std::shared_ptr<TAConnectionStartup> startup;  // guarded by slotLock()
    return startup;
}

}  // namespace

std::shared_ptr<TAConnectionServices> TAConnectionServices::shared() {
    std::lock_guard l(slotLock());
    if (!servicesSlot()) servicesSlot() = std::make_shared<NullConnectionServices>();
    return servicesSlot();
}

void TAConnectionServices::install(std::shared_ptr<TAConnectionServices> services) {
    std::lock_guard l(slotLock());
    servicesSlot() = std::move(services);
}

std::shared_ptr<TAConnectionStartup> TAConnectionStartup::shared() {
    std::lock_guard l(slotLock());
    if (!startupSlot()) startupSlot() = std::make_shared<TAAgentInstallingStartup>();
    return startupSlot();
}

void TAConnectionStartup::install(std::shared_ptr<TAConnectionStartup> startup) {
    std::lock_guard l(slotLock());
    startupSlot() = std::move(startup);
}
