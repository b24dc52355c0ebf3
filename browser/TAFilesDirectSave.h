// Drags of remote items out to a file manager on X11 through the X Direct
// Save protocol (XdndDirectSave0): the drag offers the type and a file name
// in the source window's XdndDirectSave0 property; a file manager that takes
// the drop writes back the file: URI of where it wants the item and asks
// for the type; the answer is "S" once the download into that folder has
// started, "F" when the URI names no local folder.
//
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QMimeData;

namespace TAFilesDirectSave {

inline constexpr const char* kType = "XdndDirectSave0";

// Starts the download into the folder; false when it could not start.
using HandOver = std::function<bool(const std::string& folder)>;

// Whether this session speaks it (X11).
bool available();
// The local folder of a URI written back: file: URIs of this machine only.
std::optional<std::string> folderOfWrittenBackURI(const std::string& uri);
// The answer for a URI written back: "S" when the download started, else "F".
std::string handOver(const std::string& uri, const HandOver& download);
// The drag's data that also offers direct save of an item named `name`
// (takes `data`; the caller owns the answer).
QMimeData* offer(QMimeData* data, const std::string& name, HandOver download);

}  // namespace TAFilesDirectSave
