/*
 * Checks the windows-1250 conversion both ways: all 256 bytes survive a round trip, and characters
 * without a byte become question marks.
 */
#include "protocol/cp1250.h"

#include <gtest/gtest.h>

namespace kestrovia {
namespace {

TEST(Cp1250, EveryByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    const Bytes one(1, static_cast<char>(b));
    EXPECT_EQ(EncodeCp1250(DecodeCp1250(one)), one) << "byte " << b;
  }
}

TEST(Cp1250, CzechLettersAndUndefinedBytes) {
  EXPECT_EQ(DecodeCp1250("\x8a\x9e\xe8\xf8\xf9\xec"), u"\u0160\u017E\u010D\u0159\u016F\u011B");  // Šžčřůě
  EXPECT_EQ(DecodeCp1250("\x80\xf0\xa6"), u"\u20AC\u0111\u00A6");                                // €đ¦
  // Bytes without a character map to the code point of equal value, 0x81 to U+0081, which lets
  // them round-trip too.
  for (const unsigned char undefined : {0x81, 0x83, 0x88, 0x90, 0x98})
    EXPECT_EQ(Cp1250ToUnicode(undefined), char16_t{undefined});
}

TEST(Cp1250, UnencodableCharactersBecomeQuestionMarks) {
  EXPECT_EQ(EncodeCp1250(u"a\u4E2Db"), "a?b");
  EXPECT_EQ(EncodeCp1250(u"\U0001F600"), "?");  // one character, one '?'
  EXPECT_EQ(EncodeCp1250(u"\xD800x"), "?x");    // a lone surrogate
  EXPECT_EQ(EncodeCp1250(u"\u017Elu\u0165ou\u010Dk\u00FD"), "\x9elu\x9dou\xe8k\xfd");
}

}  // namespace
}  // namespace kestrovia
