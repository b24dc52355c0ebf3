// The private temporary-items folder of this user, and uniquely named files
// and folders inside it.
//
// The folder is $XDG_RUNTIME_DIR/tamo, else /tmp/tamo-<uid>. It is made
// with mode 0700 and, before use, checked to be a real folder (not a link)
// owned by us with no access for others; a folder that fails the check is
// refused, never used. New items are created with O_EXCL (files) or mkdir
// (folders) and a fresh random name on collision, so no other user or
// process can slip an item in between choosing a name and creating it.
#pragma once

#include <cerrno>
#include <string>

struct QSTemporaryItemsResult {
    // 0 on success; otherwise the Mac error that best describes the failure
    // (-43 missing, -5000 refused access, -36 anything else).
    int code = 0;
    std::string message;  // empty on success
    int errnum = 0;       // the errno behind a failure, 0 if none
    std::string path;     // the folder, file or folder created
    int fd = -1;          // createTemporaryFile: open for reading and writing; the caller closes it

    explicit operator bool() const { return code == 0; }
};

// The folder, created when missing and checked as above. Thread-safe.
[[nodiscard]] QSTemporaryItemsResult temporaryItemsFolder();

// A new empty file in the temporary-items folder whose name is
// <prefix><random><extension> (extension with its dot, or empty), created
// with O_CREAT|O_EXCL|O_CLOEXEC, mode 0600. On success `fd` is open.
[[nodiscard]] QSTemporaryItemsResult createTemporaryFile(const std::string& prefix = "",
                                                         const std::string& extension = "");

// The same in a folder of the caller's choice (used for the temporary file
// of an atomic write, which must live beside its target).
[[nodiscard]] QSTemporaryItemsResult createUniqueFileInFolder(const std::string& folder, const std::string& prefix,
                                                              const std::string& extension = "",
                                                              int mode = 0600);

// A new empty folder (mode 0700) in the temporary-items folder.
[[nodiscard]] QSTemporaryItemsResult createTemporaryFolder(const std::string& prefix = "");

