/*
 * Reads a file whole into memory, or replaces one by filling a temporary sibling and renaming it
 * into place. A replacement makes the folder first, then writes, flushes and closes the temporary
 * file; a failure in any of these skips the rename and removes that file. Errors are returned as
 * text built from errno.
 */
#include "settings/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace kestrovia {
namespace {

std::string Why(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Parents are made first: for "/a/b" with neither present, the recursion makes "/a", then "/a/b".
// Folder returns "/" and "." unchanged, which ends it. EEXIST counts as success because another
// process may make the folder after the stat.
bool MakeFolders(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  if (errno != ENOENT) return false;
  const std::string parent = Folder(folder);
  if (parent != folder && !MakeFolders(parent)) return false;
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, BytesView content) {
  while (!content.empty()) {
    // write may take only part of the content; the rest goes round again.
    const ssize_t written = write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

FileReplacement ReplaceFileAtomically(const std::string& path, BytesView content, unsigned new_mode) {
  const std::string folder = Folder(path);
  if (!MakeFolders(folder)) return {false, Why("cannot create " + folder)};
  struct stat old {};
  const mode_t mode = stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : static_cast<mode_t>(new_mode);

  // mkostemp fills in the X's in place, so it needs a writable buffer ending in a zero byte.
  std::vector<char> temp(path.begin(), path.end());
  for (char c : std::string_view(".new-XXXXXX")) temp.push_back(c);
  temp.push_back('\0');
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return {false, Why("cannot create a file in " + folder)};
  std::optional<std::string> failure;
  // Set on the descriptor, the mode is not cut by the umask and is in place before the rename.
  if (fchmod(fd, mode) != 0 || !WriteAll(fd, content)) {
    failure = Why("cannot write " + std::string(temp.data()));
  } else if (fsync(fd) != 0) {
    failure = Why("cannot flush " + std::string(temp.data()));
  }
  // close can report a delayed write error; an earlier failure keeps its own message.
  if (close(fd) != 0 && !failure) failure = Why("cannot write " + std::string(temp.data()));
  // The flush has to come before this: otherwise a crash could leave the new name on disk without
  // its content.
  if (!failure && rename(temp.data(), path.c_str()) != 0) failure = Why("cannot replace " + path);
  if (failure) {
    unlink(temp.data());
    return {false, *failure};
  }
  // The rename reaches the disk with the folder. Some file systems cannot
  // flush a folder; the file is in place by then either way.
  const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    fsync(folder_fd);
    close(folder_fd);
  }
  return {true, {}};
}

FileContent ReadWholeFile(const std::string& path) {
  using Status = FileContent::Status;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno == ENOENT ? Status::kMissing : Status::kUnreadable, {}, Why("cannot open " + path)};
  Bytes content;
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The message is built before close, which may change errno.
      std::string error = Why("cannot read " + path);
      close(fd);
      return {Status::kUnreadable, {}, std::move(error)};
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return {Status::kRead, std::move(content), {}};
}

}  // namespace kestrovia
