#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "connection/local_time_text.h"

namespace kestrovia {
namespace {

namespace fs = std::filesystem;

// The C library writes the time format in the locale's encoding; a line
// carries Windows-1250, with '?' for what that cannot carry. A Greek locale
// writes "πμ" or "μμ" after the time, in UTF-8 or in ISO-8859-7, and with
// LC_CTYPE in yet another encoding.
class LocalTimeTextInAGreekLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("kestrovia-locales-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    for (const char* charmap : {"UTF-8", "ISO-8859-7"}) {
      const std::string command = "localedef -i el_GR -f " + std::string(charmap) + " " +
                                  (folder_ / (std::string("el_GR.") + charmap)).string() + " >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "the locale source of el_GR is not installed (package locales, in the list \"test\" of "
                        "scripts/lib/packages.txt)";
      }
    }
    setenv("LOCPATH", folder_.c_str(), 1);
    before_ = std::setlocale(LC_ALL, nullptr);
  }
  void TearDown() override {
    std::setlocale(LC_ALL, before_.c_str());
    unsetenv("LOCPATH");
    fs::remove_all(folder_);
  }

  fs::path folder_;
  std::string before_;
};

TEST_F(LocalTimeTextInAGreekLocale, MarkerCarriedAsQuestionMarks) {
  for (const char* ctype : {"el_GR.UTF-8", "el_GR.ISO-8859-7", "C.UTF-8"}) {
    for (const char* time : {"el_GR.UTF-8", "el_GR.ISO-8859-7"}) {
      ASSERT_NE(std::setlocale(LC_CTYPE, ctype), nullptr) << ctype;
      ASSERT_NE(std::setlocale(LC_TIME, time), nullptr) << time;
      const Bytes text = LocalTimeText();
      // hh:mm:ss, a blank, and two characters the code page cannot carry.
      ASSERT_EQ(text.size(), 11u) << ctype << " / " << time << ": " << text;
      EXPECT_EQ(text.substr(8), " ??") << ctype << " / " << time;
      EXPECT_EQ(text[2], ':');
    }
  }
}

}  // namespace
}  // namespace kestrovia
