/*
 * Turns internal failures into exceptions that carry a source location, and sends notices about
 * unfinished features to an installed hook or, without one, to the log. Path questions are passed
 * on to the platform file layer.
 */
#include "foundation/VarendalUtilities.h"

#include <atomic>

#include "foundation/VarendalLogger.h"
#include "platform/files/FileOperations.h"
#include "platform/files/PathNames.h"

std::string lastPathComponent(std::string_view path) { return std::string(tamo::files::lastComponent(path)); }

bool isSafePathComponent(std::string_view name) { return tamo::files::isSafePathComponent(name); }

void raiseInternalInconsistency(const std::string& message, const char* file, int line) {
    // A null file becomes an empty string, since a string_view cannot be built from null.
    throw TAInternalInconsistencyException(message, TASourceLocation{lastPathComponent(file ? file : ""), line});
}

namespace {
std::atomic<void (*)(const std::string&, const std::string&)> notYetImplementedHook{nullptr};

void showNotYetImplemented(const std::string& text) {
    static const std::string title = "DEBUG MESSAGE: Not Yet Implemented";
    // Loaded once into a local, so replacing the hook meanwhile cannot turn the checked pointer
    // into null before the call.
    if (auto hook = notYetImplementedHook.load()) {
        hook(title, text);
    } else {
        VLOG_ALWAYS("%@: %@", title, text);
    }
}
}  // namespace

void NY() { showNotYetImplemented("whatever you tried to do isn't implemented"); }
void NYI(const std::string& text) { showNotYetImplemented(text); }
void setNotYetImplementedHook(void (*hook)(const std::string&, const std::string&)) {
    notYetImplementedHook.store(hook);
}
