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

#include <string>

#include "platform/files/FilesResult.h"
#include "platform/files/UniqueHandle.h"

// Each answers success, or the Mac error that best describes the failure
// (-43 missing, -5000 refused access or a folder that fails the check, -37 a
// name that cannot be used, -36 anything else) with its message and errno.

// The folder, created when missing and checked as above. Thread-safe.
tamo::files::FilesResult temporaryItemsFolder(std::string& folder);

// A new empty file in the temporary-items folder whose name is
// <prefix><random><extension> (extension with its dot, or empty), created
// with O_CREAT|O_EXCL|O_CLOEXEC, mode 0600, and left open in `fd` for
// reading and writing.
tamo::files::FilesResult createTemporaryFile(std::string& path, tamo::files::UniqueFd& fd,
                                             const std::string& prefix = "", const std::string& extension = "");

// The same in a folder of the caller's choice (used for the temporary file
// of an atomic write, which must live beside its target).
tamo::files::FilesResult createUniqueFileInFolder(const std::string& folder, std::string& path,
                                                  tamo::files::UniqueFd& fd, const std::string& prefix,
                                                  const std::string& extension = "", int mode = 0600);

// A new empty folder (mode 0700) in the temporary-items folder.
tamo::files::FilesResult createTemporaryFolder(std::string& path, const std::string& prefix = "");
