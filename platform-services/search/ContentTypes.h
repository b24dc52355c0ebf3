// Content types (uniform type identifiers) of items, from their extension, as
// a search answers kMDItemContentType and kMDItemContentTypeTree. A table of
// our own: the common document, image, audio, video and archive types and
// the types every item has.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamo::search {

enum class ItemClass { file, folder, package, symbolicLink };

// The most specific type: "public.jpeg" for "a.JPG", "public.folder" for a
// folder, "public.data" for a file of an unknown extension.
std::string contentTypeFor(std::string_view name, ItemClass itemClass);
// That type and every type it conforms to, most specific first, ending
// with "public.item".
std::vector<std::string> contentTypeTreeFor(std::string_view name, ItemClass itemClass);

}  // namespace tamo::search
