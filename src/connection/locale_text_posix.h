#pragma once
// Where the C library writes the time format in the locale's encoding.
#include <string_view>

#include "protocol/bytes.h"

namespace kestrovia {

// Text in the encoding of the C library's current locale (LC_CTYPE) as
// Windows-1250; what the code page cannot carry becomes '?', as it does for
// every text the program converts.
Bytes LocaleTextToCp1250(std::string_view text);

}  // namespace kestrovia
