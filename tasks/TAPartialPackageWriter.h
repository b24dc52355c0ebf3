// The wrapper a package is received in. An incoming package is built
// inside a copy of the partial-package template, in its
// "Contents/ContainedPackage" folder, so that an unfinished package shows
// the partial-file icon and cannot be opened as the half-built thing; once
// every item has come, the package moves out of the wrapper and takes its
// place. What reads such a wrapper (whether a package is one, the paths
// inside it) is in TAServerFileManager; the resume comparison and the
// sender's walk find the contained package there.
//
// Every step goes through the destination folder (TADestinationFolder), so
// nothing is written through a link or outside the destination. Both moves
// go through a parked name beside the package, hidden and named after it
// (parkedWrapperPath): a transfer stopped half way leaves the wrapper under
// that name, and clearParkedWrapper, called by the next transfer of the
// package, puts it back or removes it.
//
// Threads: a writer keeps no state of its own; it is used on the thread
// that reads the transfer stream. The step hook is for tests only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class TADestinationFolder;
class TAFileInfo;

class TAPartialPackageWriter {
public:
    // The template's files, relative to the wrapper.
    static constexpr std::string_view kInfoPlistTemplate = "Contents/Info.plist.template";
    static constexpr std::string_view kInfoPlist = "Contents/Info.plist";
    static constexpr std::string_view kPartialFileIcon = "Contents/Resources/TamoPartialFile.icns";
    static constexpr std::string_view kPartialFileIconName = "TamoPartialFile.icns";

    // Where a package's wrapper waits while it is built and while the
    // finished package moves out of it: beside it, hidden, named after it.
    static std::string parkedWrapperPath(const std::string& packagePath);

    // Tests only: called after each step of building a package's wrapper
    // and of moving the finished package out of it, with the item the step
    // changed, so a test can take what is on disk at that very moment.
    // Empty in the program.
    using StepHook = std::function<void(const std::string& path)>;
    static void setStepHookForTesting(StepHook hook);

    // Writes beneath `destination`, which must outlive the writer.
    explicit TAPartialPackageWriter(const TADestinationFolder& destination) : destination_(destination) {}

    // Copies the template folder `templateFolder` to `packagePath` as the
    // wrapper of the incoming package `info`, with the package's own icon
    // name when it has one. False, with nothing of the wrapper left, when
    // it could not be made.
    [[nodiscard]] bool createWrapper(const std::string& packagePath, const std::string& templateFolder,
                                     const TAFileInfo& info) const;
    // Moves the finished package out of its wrapper at `packagePath` into
    // the wrapper's place, and removes the wrapper. False when the package
    // could not move; the wrapper is then back under its own name.
    [[nodiscard]] bool unwrap(const std::string& packagePath) const;
    // Settles what a stopped transfer left under the parked name of
    // `packagePath`: a wrapper still holding the package goes back to the
    // package's place when that is free, anything else is removed.
    void clearParkedWrapper(const std::string& packagePath) const;

private:
    const TADestinationFolder& destination_;
};
