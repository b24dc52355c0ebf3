// Opening a "tamo" URL's path on a connection that is already open: a
// path ending in "/" shows that remote folder in a files window, any other
// path is downloaded into the preferred download folder. Main thread only.
#pragma once

#include <memory>
#include <string_view>

class TAConnection;

namespace TAConnectionURLSupport {

// The windows and the task come from the connection services the
// application installed; an empty or unreadable path does nothing.
void openURL(const std::shared_ptr<TAConnection>& connection, std::string_view url);

}  // namespace TAConnectionURLSupport
