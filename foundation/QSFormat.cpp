/*
 * Expands printf-style format strings over typed arguments, with "%@" added for a value's plain
 * text. formatArgs scans the text and cuts out one conversion at a time, convert matches its
 * letter to the type the argument really holds, and cformat lets snprintf do the work. The stored
 * type, not the format, decides what snprintf receives, so a mismatched letter leads to a cast or
 * to describe.
 */
#include "foundation/QSFormat.h"

#include <cstdio>

namespace qs {
namespace {

// Plain text of a value, without width or precision. Doubles go through %g, which keeps six
// significant digits: 3.14159265 gives "3.14159".
std::string describe(const FormatArg& a) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<V, const void*>) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%p", v);
                return buf;
            } else if constexpr (std::is_same_v<V, double>) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%g", v);
                return buf;
            } else {
                return std::to_string(v);
            }
        },
        a.value);
}

// Runs snprintf with a single conversion whose length modifiers were dropped;
// `lengthMod` is put back to match the argument's real width.
template <typename T>
std::string cformat(std::string spec, const char* lengthMod, T value) {
    // The modifier belongs just before the conversion letter: "%-5d" with "ll" becomes "%-5lld".
    spec.insert(spec.size() - 1, lengthMod);
    int n = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (n <= 0) return {};
    // The first snprintf call only measures. The extra byte holds the terminating NUL it writes,
    // and the resize below removes it.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), spec.c_str(), value);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string convert(const std::string& spec, char conv, const FormatArg& a) {
    const auto* sv = std::get_if<std::string>(&a.value);
    const auto* ll = std::get_if<long long>(&a.value);
    const auto* ull = std::get_if<unsigned long long>(&a.value);
    const auto* dbl = std::get_if<double>(&a.value);
    const auto* ptr = std::get_if<const void*>(&a.value);
    switch (conv) {
    case '@':
        // Swapping "@" for "s" keeps flags and width, so "%-10@" pads any kind of value to ten
        // columns.
        return cformat(spec.substr(0, spec.size() - 1) + "s", "", describe(a).c_str());
    case 's':
        if (sv) return cformat(spec, "", sv->c_str());
        return describe(a);
    case 'd': case 'i':
        if (ll) return cformat(spec, "ll", *ll);
        if (ull) return cformat(spec, "ll", static_cast<long long>(*ull));
        // The cast drops the fraction toward zero: 3.9 prints as 3 and -3.9 as -3.
        if (dbl) return cformat(spec, "ll", static_cast<long long>(*dbl));
        return describe(a);
    case 'u': case 'x': case 'X': case 'o':
        if (ull) return cformat(spec, "ll", *ull);
        // A negative value wraps at 64 bits, so -1 under %x prints sixteen f digits.
        if (ll) return cformat(spec, "ll", static_cast<unsigned long long>(*ll));
        return describe(a);
    case 'c':
        if (ll) return cformat(spec, "", static_cast<int>(*ll));
        if (ull) return cformat(spec, "", static_cast<int>(*ull));
        return describe(a);
    case 'f': case 'F': case 'g': case 'G': case 'e': case 'E': case 'a': case 'A':
        if (dbl) return cformat(spec, "", *dbl);
        if (ll) return cformat(spec, "", static_cast<double>(*ll));
        if (ull) return cformat(spec, "", static_cast<double>(*ull));
        return describe(a);
    case 'p':
        if (ptr) return cformat(spec, "", *ptr);
        return describe(a);
    default:
        return describe(a);
    }
}

}  // namespace

std::string formatArgs(std::string_view format, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // Collect flags, width and precision; drop length modifiers.
        std::string spec = "%";
        std::size_t j = i + 1;
        while (j < format.size() && std::string_view("-+ #0'").find(format[j]) != std::string_view::npos)
            spec.push_back(format[j++]);
        while (j < format.size() && ((format[j] >= '0' && format[j] <= '9') || format[j] == '.'))
            spec.push_back(format[j++]);
        while (j < format.size() && std::string_view("hlqLjzt").find(format[j]) != std::string_view::npos) ++j;
        // The text ended before a conversion letter, so the tail is copied as it stands: "50%"
        // stays "50%". No argument is used.
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        char conv = format[j];
        spec.push_back(conv);
        // Arguments are taken strictly in order. When they run out, a conversion yields nothing;
        // surplus ones are ignored.
        if (next < args.size()) out += convert(spec, conv, args[next++]);
        // Leaves i on the conversion letter, and the loop's increment steps past it. For "%-5ld|"
        // and 42, spec is "%-5d" and the result is "42   |".
        i = j;
    }
    return out;
}

}  // namespace qs
