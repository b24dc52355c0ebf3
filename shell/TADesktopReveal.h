// Showing a transferred local file: selected in the desktop's file manager
// (org.freedesktop.FileManager1 on the session bus, else its folder
// opened). Main thread only.
#pragma once

#include <string>

class TADesktopReveal {
public:
    static constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
    static constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

    // Asks the file manager to select the file in its folder; the call does
    // not wait for the answer. False when neither it nor the folder could open.
    static bool revealLocalPath(const std::string& path);
};
