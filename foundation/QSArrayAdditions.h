// Array helpers over std::vector. Where the elements are shared objects
// (std::shared_ptr), "identical" means the same object; elsewhere equality
// is operator==. A "selector" is any callable applied to each element.
// Stateless; any thread, as far as the vectors passed are not changed meanwhile.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The elements in reverse order.
template <typename T>
std::vector<T> invertedArray(const std::vector<T>& a) {
    return std::vector<T>(a.rbegin(), a.rend());
}

// The first element whose answer to `selector` equals the text; nullptr when none.
template <typename T, typename F>
const T* qs_firstObjectReplyingToSelector(const std::vector<T>& a, F selector, std::string_view withString) {
    for (const auto& e : a)
        if (std::string_view(std::string(selector(e))) == withString) return &e;
    return nullptr;
}

// The same, comparing ASCII letters without regard to case.
template <typename T, typename F>
const T* qs_firstObjectReplyingToSelectorWithCaseInsensitiveString(const std::vector<T>& a, F selector,
                                                                   std::string_view withString) {
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    const std::string want = lower(withString);
    for (const auto& e : a)
        if (lower(std::string(selector(e))) == want) return &e;
    return nullptr;
}

// The same with general equality of the answers.
template <typename T, typename F, typename V>
const T* qs_firstObjectReplyingToSelectorWithNumber(const std::vector<T>& a, F selector, const V& withNumber) {
    for (const auto& e : a)
        if (selector(e) == withNumber) return &e;
    return nullptr;
}

// Each element's answer to `selector`, in order.
template <typename T, typename F>
auto qs_arrayByMakingObjectsPerformSelector(const std::vector<T>& a, F selector) {
    std::vector<std::decay_t<decltype(selector(a.front()))>> out;
    out.reserve(a.size());
    for (const auto& e : a) out.push_back(selector(e));
    return out;
}
template <typename T, typename F>
auto qs_mutableArrayByMakingObjectsPerformSelector(const std::vector<T>& a, F selector) {
    return qs_arrayByMakingObjectsPerformSelector(a, selector);
}

// The elements at the indexes that lie within the array, in ascending order.
template <typename T>
std::vector<T> qs_objectsAtIndexes(const std::vector<T>& a, const std::set<std::size_t>& indexes) {
    std::vector<T> out;
    for (std::size_t i : indexes) {
        if (i >= a.size()) break;
        out.push_back(a[i]);
    }
    return out;
}

// For each given object, the index of the first element that is that same
// object; objects not present add nothing.
template <typename T>
std::set<std::size_t> qs_indexesOfObjectsIdenticalTo(const std::vector<std::shared_ptr<T>>& a,
                                                     const std::vector<std::shared_ptr<T>>& objects) {
    std::set<std::size_t> out;
    for (const auto& o : objects) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] == o) {
                out.insert(i);
                break;
            }
        }
    }
    return out;
}

// A copy without every element equal to the object.
template <typename T>
std::vector<T> qs_arrayByRemovingObject(const std::vector<T>& a, const T& object) {
    std::vector<T> out;
    for (const auto& e : a)
        if (!(e == object)) out.push_back(e);
    return out;
}

// A copy without the first element that is the object itself.
template <typename T>
std::vector<std::shared_ptr<T>> qs_arrayByRemovingFirstInstanceOfObject(const std::vector<std::shared_ptr<T>>& a,
                                                                        const std::shared_ptr<T>& object) {
    std::vector<std::shared_ptr<T>> out = a;
    auto it = std::find(out.begin(), out.end(), object);
    if (it != out.end()) out.erase(it);
    return out;
}

// A copy without every element that is the object itself.
template <typename T>
std::vector<std::shared_ptr<T>> qs_arrayByRemovingObjectIdenticalTo(const std::vector<std::shared_ptr<T>>& a,
                                                                    const std::shared_ptr<T>& object) {
    return qs_arrayByRemovingObject(a, object);
}
