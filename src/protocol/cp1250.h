#pragma once
// Windows-1250 <-> Unicode with a fixed table of our own, so that conversion
// never depends on which codecs a toolkit build happens to ship.
#include <array>
#include <string>

#include "protocol/bytes.h"

namespace kestrovia {

// Code point of every byte. The five bytes that the code page leaves undefined
// map to the C1 controls U+0081, U+0083, U+0088, U+0090 and U+0098, so that
// every byte survives a round trip.
const std::array<char16_t, 256>& Cp1250Table();

inline char16_t Cp1250ToUnicode(unsigned char byte) { return Cp1250Table()[byte]; }

// The byte for a code point, or '?' when the code page has no such character.
char UnicodeToCp1250(char32_t code_point);

std::u16string DecodeCp1250(BytesView bytes);
// UTF-16 in, Windows-1250 out; a surrogate pair is one character and becomes one '?'.
Bytes EncodeCp1250(std::u16string_view text);

}  // namespace kestrovia
