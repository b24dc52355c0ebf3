// printf-style formatting that also takes "%@" (an object's description), so
// the format strings of the system stay as they are written. Arguments are
// checked at run time: a conversion that does not fit its argument, or a
// missing argument, prints the argument's description or nothing rather than
// reading the wrong memory.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace qs {

// One formatting argument, already reduced to a printable shape.
struct FormatArg {
    std::variant<long long, unsigned long long, double, std::string, const void*> value;
};

template <typename T>
concept HasDescription = requires(const T& t) {
    { t.description() } -> std::convertible_to<std::string>;
};

template <typename T>
FormatArg toFormatArg(const T& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        return {static_cast<long long>(v)};
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        return {static_cast<long long>(v)};
    } else if constexpr (std::is_integral_v<U>) {
        return {static_cast<unsigned long long>(v)};
    } else if constexpr (std::is_enum_v<U>) {
        return {static_cast<long long>(v)};
    } else if constexpr (std::is_floating_point_v<U>) {
        return {static_cast<double>(v)};
    } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
        return {std::string(std::string_view(v))};
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
        return {std::string("(null)")};
    } else if constexpr (HasDescription<U>) {
        return {std::string(v.description())};
    } else if constexpr (std::is_pointer_v<U>) {
        return {static_cast<const void*>(v)};
    } else {
        static_assert(!sizeof(U), "type cannot be formatted");
    }
}

std::string formatArgs(std::string_view format, std::span<const FormatArg> args);

}  // namespace qs

// Formats like printf; "%@" takes any argument's description.
template <typename... Args>
std::string qsFormat(std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return qs::formatArgs(format, {});
    } else {
        const qs::FormatArg list[] = {qs::toFormatArg(args)...};
        return qs::formatArgs(format, list);
    }
}
