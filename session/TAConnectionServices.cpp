/*
 * Keeps one process-wide slot each for the connection services and the start-up conversation, and
 * gives the services' base answers. One mutex guards both slots. An empty slot is filled with its
 * default on the first shared(), and callers get a counted reference, so install() changes what
 * later callers receive while earlier ones keep their object.
 */
#include "session/TAConnectionServices.h"

#include <mutex>

#include "session/TAAgentInstallingStartup.h"
#include "session/TAConnectionStartup.h"

std::shared_ptr<TAFilesCacheBase> TAConnectionServices::makeFilesCache(TAConnection&) { return nullptr; }
std::shared_ptr<TAIconCacheBase> TAConnectionServices::makeIconCache() { return nullptr; }
void TAConnectionServices::showFilesWindow(const std::shared_ptr<TAConnection>&, const std::optional<std::string>&) {}
std::shared_ptr<TATask> TAConnectionServices::makeUploadTask(const std::shared_ptr<TAConnection>&,
                                                             const std::vector<std::string>&, const std::string&) {
    return nullptr;
}
std::shared_ptr<TATask> TAConnectionServices::makeReceiveTask(const std::shared_ptr<TAConnection>&,
                                                              const std::vector<std::string>&, const std::string&) {
    return nullptr;
}
std::string TAConnectionServices::preferredDownloadPath() { return {}; }

namespace {

std::mutex& slotLock() {
    static std::mutex lock;
    return lock;
}
// Returns a reference to the static itself, so slotLock() must be held for as long as the result
// is used.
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
    if (!servicesSlot()) servicesSlot() = std::make_shared<TAConnectionServices>();
    return servicesSlot();
}

void TAConnectionServices::install(std::shared_ptr<TAConnectionServices> services) {
    std::lock_guard l(slotLock());
    // A replaced object whose last reference was here is destroyed with the lock held; its
    // destructor must not call shared() or install().
    servicesSlot() = std::move(services);
}

std::shared_ptr<TAConnectionStartup> TAConnectionStartup::shared() {
    std::lock_guard l(slotLock());
    // The constructor runs under the non-recursive lock, so calling shared() or install() from it
    // would deadlock.
    if (!startupSlot()) startupSlot() = std::make_shared<TAAgentInstallingStartup>();
    return startupSlot();
}

void TAConnectionStartup::install(std::shared_ptr<TAConnectionStartup> startup) {
    std::lock_guard l(slotLock());
    startupSlot() = std::move(startup);
}
