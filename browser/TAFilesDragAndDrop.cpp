/*
 * Packs dragged rows into MIME data, reads such data back, and works out what a drop at a given
 * place would do. mimeDataForRemoteItems and remoteItemsIn are the two ends of one property list,
 * tied together by the process's token. decideDrop looks for that list first and passes its items
 * to decideRemote; otherwise it tries local file URLs. Nothing is moved or copied here: the answer
 * is a value for the caller to carry out, and a refusal is a default DropDecision of kind None.
 */
#include "browser/TAFilesDragAndDrop.h"

#include <algorithm>

#include <QMimeData>
#include <QUrl>
#include <QUuid>

#include "foundation/QSPropertyListSerialization.h"
#include "platform/files/PathNames.h"

namespace TAFilesDragAndDrop {

const std::string& processDragToken() {
    static const std::string token = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    return token;
}

QMimeData* mimeDataForRemoteItems(std::int32_t connectionId, const std::vector<std::string>& paths) {
    PlistArray list;
    std::string names;
    for (const auto& path : paths) {
        list.emplace_back(path);
        const auto parts = pathComponents(path);
        // "/" has no components and is listed as "/", while "/Disk/a.txt" gives "a.txt".
        names += (parts.empty() ? std::string("/") : parts.back()) + "\n";
    }
    PlistDictionary descriptor{{kConnectionIdKey, PlistValue(std::int64_t(connectionId))},
                               {kRemotePathsKey, PlistValue(std::move(list))},
                               {kDragTokenKey, PlistValue(processDragToken())}};
    const Bytes bytes = writeBinaryPropertyList(PlistValue(std::move(descriptor)));
    auto* data = new QMimeData;
    data->setData(kRemoteFileDescriptorType, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    data->setText(QString::fromStdString(names));
    return data;
}

std::optional<RemoteItems> remoteItemsIn(const QMimeData* data) {
    if (!data || !data->hasFormat(kRemoteFileDescriptorType)) return std::nullopt;
    const QByteArray raw = data->data(kRemoteFileDescriptorType);
    // The span only points into `raw`, which has to stay alive while the list is parsed.
    auto value = readPropertyList(std::span(reinterpret_cast<const std::uint8_t*>(raw.constData()), std::size_t(raw.size())));
    if (!value) return std::nullopt;
    const PlistValue* token = value->objectForKey(kDragTokenKey);
    if (!token || !token->asString() || *token->asString() != processDragToken()) return std::nullopt;
    const PlistValue* id = value->objectForKey(kConnectionIdKey);
    const PlistValue* paths = value->objectForKey(kRemotePathsKey);
    if (!id || !id->integerValue() || !paths || !paths->asArray()) return std::nullopt;
    RemoteItems items;
    items.connectionId = std::int32_t(*id->integerValue());
    for (const auto& p : *paths->asArray()) {
        // One path that is empty, relative or not a string rejects the whole drag, so a caller
        // never acts on part of a selection.
        if (!p.asString() || p.asString()->empty() || p.asString()->front() != '/') return std::nullopt;
        items.paths.push_back(*p.asString());
    }
    if (items.paths.empty()) return std::nullopt;
    return items;
}

std::optional<std::vector<std::string>> localFilesIn(const QMimeData* data) {
    if (!data || !data->hasFormat(kUriListType)) return std::nullopt;
    std::vector<std::string> out;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) return std::nullopt;
        // A folder's URL may end in a slash: "/home/a/" becomes "/home/a", while the root stays
        // "/".
        QString path = url.toLocalFile();
        while (path.size() > 1 && path.endsWith('/')) path.chop(1);
        if (!path.startsWith('/')) return std::nullopt;
        out.push_back(path.toStdString());
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::vector<std::string> pathComponents(const std::string& path) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < path.size()) {
        // Without a further slash, find gives npos and min turns it into the path's end. For
        // "/a/b" the ends are 0 (empty, skipped), 2 ("a") and 4 ("b"); repeated and trailing
        // slashes add nothing.
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at) out.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

bool isSameOrInside(const std::string& path, const std::string& folder) {
    const auto inner = pathComponents(path);
    const auto outer = pathComponents(folder);
    // The size test comes first because std::equal reads outer.size() elements from `inner`.
    // "/a/bc" is not inside "/a/b", and every path is inside "/", which has no components.
    return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

namespace {

bool onFolderRow(const DropPlace& place) { return place.row >= 0 && !place.above && place.targetIsFolderLike; }

bool onLastRowWithPointerBelow(const DropPlace& place) {
    return place.row >= 0 && place.row == place.rowCount - 1 && place.pointerBelowLastRow;
}

// Refusals return the untouched `refused`, so flags already set in `d` don't leak out with them.
DropDecision decideRemote(RemoteItems items, const DropPlace& place, bool option, bool command, bool sourceInApplication) {
    DropDecision refused;
    DropDecision d;
    d.kind = DropKind::RemoteItems;
    for (const auto& p : items.paths) d.dragContainsDisk = d.dragContainsDisk || pathComponents(p).size() == 1;
    // The shown folder as the parent of an item in it, written as parentOf writes it.
    const auto shown = tamo::files::parentOf(place.shownFolder + "/x");
    const bool sameFolder = place.shownFolderHasParent &&
                            std::all_of(items.paths.begin(), items.paths.end(),
                                        [&](const std::string& p) { return tamo::files::parentOf(p) == shown; });
    // Disks are compared by first component: "/A/x" over "/B/y" crosses. A target of "/" has none,
    // so the flag stays false.
    const std::string targetOrShown = place.row >= 0 && place.targetPath ? *place.targetPath : place.shownFolder;
    const auto targetParts = pathComponents(targetOrShown);
    if (!targetParts.empty())
        for (const auto& p : items.paths) {
            const auto parts = pathComponents(p);
            if (parts.empty() || parts.front() != targetParts.front()) d.dragCrossesDisks = true;
        }
    if (items.connectionId != place.connectionId) return refused;
    if (sameFolder) {
        // The items already lie in the shown folder, so only a folder row gives them somewhere new
        // to go.
        if (!onFolderRow(place) || onLastRowWithPointerBelow(place) || !place.targetPath) return refused;
        d.destination = *place.targetPath;
    } else if (onFolderRow(place)) {
        if (onLastRowWithPointerBelow(place)) return refused;
        d.destination = place.targetPath.value_or(place.shownFolder);
    } else {
        if (!place.shownFolderHasParent) return refused;
        d.destination = place.shownFolder;
    }
    // Never into a dragged folder itself or anything inside it.
    for (const auto& p : items.paths)
        if (isSameOrInside(d.destination, p)) return refused;
    // Copy wins if any of the three conditions holds. Dragging "/A/x" to "/B" copies; the next
    // line turns that into a move when `command` is held, but not with `option`, for a disk, or
    // for a drag from elsewhere.
    d.action = option || !sourceInApplication || d.dragCrossesDisks ? Qt::CopyAction : Qt::MoveAction;
    if (!d.dragContainsDisk && command && !option && sourceInApplication) d.action = Qt::MoveAction;
    d.paths = std::move(items.paths);
    return d;
}

}  // namespace

DropDecision decideDrop(const QMimeData* data, const DropPlace& place, bool option, bool command,
                        bool sourceInApplication) {
    if (!data) return {};
    // Data with a descriptor is judged by it alone: if it can't be read, the drop is refused even
    // when URLs come along.
    if (data->hasFormat(kRemoteFileDescriptorType)) {
        auto items = remoteItemsIn(data);
        if (!items) return {};
        return decideRemote(std::move(*items), place, option, command, sourceInApplication);
    }
    auto files = localFilesIn(data);
    if (!files || !place.shownFolderHasParent) return {};
    DropDecision d;
    d.kind = DropKind::LocalFiles;
    d.action = Qt::CopyAction;
    // Over a row that is no folder, the files go into the shown folder, beside that item.
    d.destination = onFolderRow(place) && place.targetPath ? *place.targetPath : place.shownFolder;
    d.paths = std::move(*files);
    return d;
}

}  // namespace TAFilesDragAndDrop
