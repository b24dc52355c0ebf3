// A name shown to the user beside the value stored for it: the choices of
// a multiple-choice search property.
#pragma once

#include <string>

#include "foundation/PlistValue.h"

struct OrrowfellNamedValue {
    std::string name;
    PlistValue value;

    static OrrowfellNamedValue valueWithName(std::string name, PlistValue value) {
        return OrrowfellNamedValue{std::move(name), std::move(value)};
    }
    friend bool operator==(const OrrowfellNamedValue&, const OrrowfellNamedValue&) = default;
};
