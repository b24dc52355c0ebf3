/*
 * Answers yes or no about a value held in a std::any, and keeps a process-wide table of
 * transformers by name. Each transformer asks a helper for a length or a count, which tries the
 * supported types in turn and gives nullopt when none fits. Lookup by name finds nothing until a
 * transformer has been registered.
 */
#include "foundation/VarendalValueTransformer.h"

#include <map>
#include <vector>

#include "foundation/PlistValue.h"
#include "foundation/QSBytes.h"
#include "foundation/VarendalManagedObject.h"

namespace {

std::map<std::string, std::shared_ptr<VarendalValueTransformer>>& registry() {
    static std::map<std::string, std::shared_ptr<VarendalValueTransformer>> transformers;
    return transformers;
}

// The length or count a value answers, if it has one.
std::optional<std::size_t> lengthOf(const std::any& value) {
    // The pointer form of any_cast gives null on a mismatch instead of throwing. It needs the
    // exact type, so a const char* in the std::any has no length here.
    if (auto s = std::any_cast<std::string>(&value)) return s->size();
    if (auto d = std::any_cast<Bytes>(&value)) return d->size();
    if (auto p = std::any_cast<PlistValue>(&value)) {
        if (auto s = p->asString()) return s->size();
        if (auto d = p->asData()) return d->size();
    }
    return std::nullopt;
}

std::optional<std::size_t> countOf(const std::any& value) {
    if (auto p = std::any_cast<PlistValue>(&value)) {
        if (auto a = p->asArray()) return a->size();
        if (auto d = p->asDictionary()) return d->size();
        return std::nullopt;
    }
    if (auto a = std::any_cast<PlistArray>(&value)) return a->size();
    if (auto a = std::any_cast<std::vector<std::string>>(&value)) return a->size();
    // A vector of pointers to a subclass is a different type and is not counted.
    if (auto a = std::any_cast<std::vector<VarendalManagedObjectPtr>>(&value)) return a->size();
    if (auto a = std::any_cast<std::vector<std::shared_ptr<void>>>(&value)) return a->size();
    return std::nullopt;
}

}  // namespace

void VarendalValueTransformer::registerAllVarendalTransformers() {
    // The two transformer() calls return different pointer types, so both are converted to the
    // base pointer to share one list.
    for (std::shared_ptr<VarendalValueTransformer> t :
         {std::shared_ptr<VarendalValueTransformer>(VarendalCountIsOneValueTransformer::transformer()),
          std::shared_ptr<VarendalValueTransformer>(VarendalLengthIsGreaterThanZeroValueTransformer::transformer())})
        setValueTransformerForName(t, t->name());
}

void VarendalValueTransformer::setValueTransformerForName(std::shared_ptr<VarendalValueTransformer> transformer,
                                                          const std::string& name) {
    // Registering null under a name removes whatever was filed there.
    if (transformer)
        registry()[name] = std::move(transformer);
    else
        registry().erase(name);
}

std::shared_ptr<VarendalValueTransformer> VarendalValueTransformer::valueTransformerForName(const std::string& name) {
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

bool VarendalLengthIsGreaterThanZeroValueTransformer::transformedValue(const std::any& value) const {
    auto length = lengthOf(value);
    return length && *length > 0;
}

bool VarendalCountIsOneValueTransformer::transformedValue(const std::any& value) const {
    auto count = countOf(value);
    // An empty optional answers no, the same as a count of 0 or 2.
    return count && *count == 1;
}
