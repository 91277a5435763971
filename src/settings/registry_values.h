#pragma once
// Numbers, switches and texts over the raw values of a registry pass, with
// the errors a failed read or write ends in.
#include <cstdint>

#include "protocol/bytes.h"
#include "settings/registry.h"

namespace kestrovia {

// A REG_DWORD of up to four bytes. Absent or longer: "Failed to get data
// for '<name>'"; another kind: "Invalid data type for '<name>'".
std::int32_t ReadNumber(IRegistryPass& pass, BytesView name);
// A number; any non-zero value is true.
bool ReadSwitch(IRegistryPass& pass, BytesView name);
// A REG_SZ or REG_EXPAND_SZ (unexpanded), up to its first zero byte. Absent
// or without data: empty. Another kind: "Invalid data type for '<name>'".
Bytes ReadText(IRegistryPass& pass, BytesView name);

// Each throws "Failed to set data for '<name>'" when the value cannot be
// written.
void WriteNumber(IRegistryPass& pass, BytesView name, std::int32_t value);
void WriteSwitch(IRegistryPass& pass, BytesView name, bool value);  // 1 or 0
void WriteText(IRegistryPass& pass, BytesView name, BytesView text);

}  // namespace kestrovia
