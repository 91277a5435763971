// Whether the program runs from the system's temporary folder, the one
// thing that keeps the log-on entry from following its path.
#include "settings/temporary_copy.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kestrovia {
namespace {

TEST(PathLiesInside, Cases) {
  const struct {
    const char* path;
    const char* folder;
    PathRules rules;
    bool inside;
  } rows[] = {
      {"/tmp/x/Orbaltine", "/tmp", kPosixPaths, true},
      {"/tmp/x/Orbaltine", "/tmp/", kPosixPaths, true},
      {"/tmp", "/tmp", kPosixPaths, true},
      {"/tmpfiles/Orbaltine", "/tmp", kPosixPaths, false},
      {"/TMP/x", "/tmp", kPosixPaths, false},
      {"/home/anna/tmp/Orbaltine", "/tmp", kPosixPaths, false},
      {"/tm", "/tmp", kPosixPaths, false},
      {"/anything", "", kPosixPaths, false},
      {"/anything", "/", kPosixPaths, false},  // only separators: no folder
      {"C:\\Users\\Anna\\AppData\\Local\\Temp\\Temp1_k.zip\\Orbaltine.exe", "C:\\Users\\Anna\\AppData\\Local\\Temp\\",
       kWindowsPaths, true},
      {"c:\\users\\anna\\appdata\\local\\TEMP\\a.exe", "C:\\Users\\Anna\\AppData\\Local\\Temp", kWindowsPaths, true},
      {"C:\\Users\\Anna\\AppData\\Local\\Programs\\Kestrovia\\Orbaltine.exe", "C:\\Users\\Anna\\AppData\\Local\\Temp\\",
       kWindowsPaths, false},
      {"C:\\Users\\Anna\\AppData\\Local\\Temporary\\a.exe", "C:\\Users\\Anna\\AppData\\Local\\Temp\\", kWindowsPaths,
       false},
      {"C:\\Temp\\a.exe", "C:/Temp", kWindowsPaths, false},  // the other separator is part of a name
  };
  for (const auto& row : rows) {
    EXPECT_EQ(PathLiesInside(row.path, row.folder, row.rules), row.inside) << row.path << " in " << row.folder;
  }
}

// For any folder and any name: what lies beneath it is inside, a sibling
// that merely starts with its name is not, and an ancestor is not.
TEST(PathLiesInside, BeneathSiblingAndAncestorOverGeneratedNames) {
  std::mt19937 random(3);
  const auto name = [&] {
    std::string text;
    for (std::size_t n = 1 + random() % 8; n > 0; --n) text += "aZ.~ čx9"[random() % 8];
    return text;
  };
  for (const PathRules rules : {kPosixPaths, kWindowsPaths}) {
    const std::string sep(1, rules.separator);
    for (int round = 0; round < 300; ++round) {
      std::string folder = sep + name();
      if (random() % 2) folder += sep + name();
      const std::string child = name();
      SCOPED_TRACE(folder + " / " + child);
      EXPECT_TRUE(PathLiesInside(folder + sep + child, folder, rules));
      EXPECT_TRUE(PathLiesInside(folder + sep + child + sep + name(), folder + sep, rules));
      EXPECT_FALSE(PathLiesInside(folder + child + sep + name(), folder, rules));
      EXPECT_FALSE(PathLiesInside(folder, folder + sep + child, rules));
    }
  }
}

TEST(RunsFromTemporaryFolder, ThisSystemsTemporaryFolderAndNotElsewhere) {
  const Bytes temporary = SystemTemporaryFolder();
  ASSERT_FALSE(temporary.empty());
  const char sep = temporary.find('\\') != Bytes::npos ? '\\' : '/';
  Bytes bare = temporary;  // GetTempPath ends in a separator
  while (bare.size() > 1 && bare.back() == sep) bare.pop_back();
  const Bytes under = bare + sep + "Temp1_Kestrovia.zip" + sep + "Orbaltine.exe";
  EXPECT_TRUE(RunsFromTemporaryFolder(under)) << under;
  EXPECT_FALSE(RunsFromTemporaryFolder(bare + "-not" + sep + "Orbaltine.exe")) << bare;
}

}  // namespace
}  // namespace kestrovia
