#include "connection/local_time_text.h"

#include <array>

#include "protocol/cp1250.h"

namespace kestrovia {

char TimeCharToCp1250(char32_t code_point) {
  // Where the ten digits of each script start (each block of ten is in
  // order from zero).
  static constexpr std::array<char32_t, 24> kZeros = {0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66,
                                                      0x0BE6, 0x0C66, 0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0, 0x0F20,
                                                      0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0, 0xA8D0, 0xFF10};
  for (const char32_t zero : kZeros) {
    if (code_point >= zero && code_point < zero + 10) return static_cast<char>('0' + (code_point - zero));
  }
  return UnicodeToCp1250(code_point);
}

}  // namespace kestrovia
