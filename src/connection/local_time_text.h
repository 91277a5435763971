#pragma once
// The time in front of a chat line, as the system's long time format writes
// it (hours, minutes and seconds), in Windows-1250 like every text of the
// core. One implementation a system: local_time_text_posix.cpp and _win32.cpp.
#include "protocol/bytes.h"

namespace kestrovia {

Bytes LocalTimeText();

// One character of a time as Windows-1250: a decimal digit of any script
// ("٣", "३") as its ASCII digit, which the code page carries; anything else
// as the code page gives it, '?' where it has none.
char TimeCharToCp1250(char32_t code_point);

}  // namespace kestrovia
