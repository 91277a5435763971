#include "connection/locale_text_posix.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "connection/local_time_text.h"

namespace kestrovia {
namespace {

// The C library writes the time format in the locale's encoding: a UTF-8
// "odp." and "ž" arrive as Windows-1250, what it cannot carry as '?'.
TEST(LocaleText, ConvertsFromTheLocalesEncoding) {
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  EXPECT_EQ(LocaleTextToCp1250("11:56:13 \xCF\x80\xCE\xBC"), "11:56:13 ??");  // Greek "πμ"
  EXPECT_EQ(LocaleTextToCp1250("2:05 odp. \xC5\xBE"), "2:05 odp. \x9E");
  EXPECT_EQ(LocaleTextToCp1250("bad \xC5"), "bad ?");  // cut inside a character
  std::setlocale(LC_CTYPE, before.c_str());
}

TEST(LocalTimeText, IsWindows1250UnderAUtf8Locale) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "el_GR.UTF-8") == nullptr) GTEST_SKIP() << "no Greek locale here";
  const Bytes text = LocalTimeText();
  std::setlocale(LC_ALL, before.c_str());
  // Hours, minutes, seconds and the marker the code page cannot carry.
  EXPECT_EQ(text.find('\xCF'), Bytes::npos) << text;
  EXPECT_NE(text.find('?'), Bytes::npos) << text;
}

}  // namespace
}  // namespace kestrovia
