// The back-and-forward list of one remote folder view: the folder paths it
// has shown, oldest first, the current position, and a small table of view
// state per path (the view keeps its visible rectangle and selection there
// under "visible rect" and "selected file items", so going back restores
// them). Each folder view owns one. Main thread only.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TAFilesViewHistory {
public:
    using Properties = std::map<std::string, std::any>;
    static constexpr const char* kVisibleRectKey = "visible rect";
    static constexpr const char* kSelectedFileItemsKey = "selected file items";

    // Records that the view now shows the path: a step forward when it is
    // the next path, nothing when it is the current one, else the paths
    // after the current one are dropped and the path appended.
    void viewedPath(const std::string& path);
    // Unchecked: the view calls them only after previousPath or nextPath
    // gave a path.
    void wentBack() { --index_; }
    void wentForward() { ++index_; }

    std::optional<std::string> currentPath() const { return pathAtIndex(index_); }
    std::optional<std::string> previousPath() const { return pathAtIndex(index_ - 1); }
    std::optional<std::string> nextPath() const { return pathAtIndex(index_ + 1); }
    std::optional<std::string> pathAtIndex(std::int32_t index) const;
    std::int32_t index() const { return index_; }
    std::size_t count() const { return paths_.size(); }

    // The menus of past places: the paths behind the current one, nearest
    // first, and those ahead of it, nearest first.
    std::vector<std::string> backPaths() const;
    std::vector<std::string> forwardPaths() const;

    // The path's view state, made empty on first request and kept for good
    // (also after the path left the list); none for no path.
    std::shared_ptr<Properties> propertiesForPath(const std::optional<std::string>& path);

private:
    std::vector<std::string> paths_;
    std::int32_t index_ = -1;
    std::map<std::string, std::shared_ptr<Properties>> pathProperties_;
};
