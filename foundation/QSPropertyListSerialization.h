// Reading and writing property lists: the binary format ("bplist00") and
// the XML format (version 1.0). Our own codec, shared by the application
// and the agent, so neither needs a property-list library at run time.
//
// Reading never trusts its input: offsets, counts and lengths are checked
// against the data, references may not loop, nesting is bounded, and
// strings must be valid UTF-8 (binary) or well-formed text (XML).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "foundation/PlistValue.h"
#include "foundation/QSBytes.h"
#include "foundation/QSException.h"

// Raised by the writers when a value cannot be written (a string that is not
// valid UTF-8, a dictionary key the format cannot hold).
TA_DECLARE_EXCEPTION(QSPropertyListWriteException, TAException);

// Reads binary or XML property-list data. Empty when the data is neither, or
// is damaged; `error`, when given, then receives the reason.
std::optional<PlistValue> readPropertyList(std::span<const std::uint8_t> data, std::string* error = nullptr);

// The binary format, version 1.0 ("bplist00"). Raises QSPropertyListWriteException.
Bytes writeBinaryPropertyList(const PlistValue& value);

// The XML format with the usual header and doctype. Raises QSPropertyListWriteException.
std::string writeXMLPropertyList(const PlistValue& value);
