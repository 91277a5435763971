#pragma once
// Text inside the core is a byte string in the Windows-1250 code page, exactly
// as it travels on the wire; it is converted only at the window's edge.
#include <string>
#include <string_view>

namespace kestrovia {

using Bytes = std::string;
using BytesView = std::string_view;

}  // namespace kestrovia
