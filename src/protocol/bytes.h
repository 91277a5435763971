#pragma once
// Text inside the core is a byte string in the Windows-1250 code page, exactly
// as it travels on the wire; it is converted only at the window's edge.
#include <string>
#include <string_view>

namespace kestrovia {

using Bytes = std::string;
using BytesView = std::string_view;

// The value of a hexadecimal digit in either case; -1 for any other byte.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace kestrovia
