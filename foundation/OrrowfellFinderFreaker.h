// Telling the file manager that an item changed, and setting an item's
// comment. Linux file managers watch folders with inotify, so there is
// nothing to send: an update answers success for an item that exists. The
// comment goes to the item's comment attribute ("user.xdg.comment", or its
// sidecar), which file managers show.
#pragma once

#include <string>

// A failure as the rest of the system reports it: domain and code.
struct OrrowfellFinderError {
    std::string domain;
    int code = 0;
};

class OrrowfellFinderFreaker {
public:
    static constexpr const char* kErrorDomain = "OrrowfellErrorDomain";
    static constexpr int kErrorCode = 5;

    // NO with the "OrrowfellErrorDomain" error 5 for a missing item.
    static bool updateForFileAtPath(const std::string& path, OrrowfellFinderError* error = nullptr);
    static bool setComment(const std::string& comment, const std::string& path, OrrowfellFinderError* error = nullptr);
};
