/*
 * Gives a settings test a place on disk and byte-exact helpers to fill it, read it back and see
 * whether a name is taken. The helpers take whole paths, which operator/ builds from the folder's
 * own.
 */
#pragma once
// A fresh folder under the test temp folder, removed with its content.
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "protocol/bytes.h"

namespace kestrovia::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = ::testing::TempDir() + "kestrovia-settings-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempFolder() {
    // A test may have taken the folder's rights away, and without them the walk below could not
    // list or empty it.
    chmod(path_.c_str(), 0700);
    // Depth first, as std::remove takes only empty folders. Links are removed themselves, not
    // followed.
    nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return std::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline bool FileExists(const std::string& path) {
  struct stat info {};
  // lstat, so a link counts even when its target is gone.
  return lstat(path.c_str(), &info) == 0;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void WriteFile(const std::string& path, BytesView content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace kestrovia::testing
