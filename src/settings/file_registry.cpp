#include "settings/file_registry.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <variant>

#include "settings/atomic_file.h"
#include "settings/reg_file_format.h"
#include "settings/settings_error.h"
#include "settings/tree_pass.h"

namespace kestrovia {
namespace {

constexpr unsigned kPrivateFile = 0600;

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Holds the tree so that it is built before the TreePass that refers to it.
struct Tree {
  RegKey root;
};

class FilePass : private Tree, public TreePass {
 public:
  enum class Start { kWhole, kDamaged, kUnreadable };

  FilePass(const FileRegistry& file, RegKey root, Start start, std::uint32_t access,
           std::optional<std::string> damage = std::nullopt)
      : Tree{std::move(root)}, TreePass(Tree::root, access), file_(file), start_(start), damage_(std::move(damage)) {}

  std::optional<std::string> Damage() const override { return damage_; }

  ~FilePass() override {
    // Keys the pass created, such as an empty switch key made by a load,
    // are kept if the file can take them; they carry no data of their own.
    if (!unsaved_keys_) return;
    try {
      KeepValueChange();
    } catch (...) {  // a destructor must not throw; nothing is lost here
    }
  }

 protected:
  bool KeepValueChange() override {
    if (start_ == Start::kUnreadable) return false;  // its content is unknown: never replace it
    if (start_ == Start::kDamaged) {
      if (std::rename(file_.Path().c_str(), file_.DamagedPath().c_str()) != 0) return false;
      start_ = Start::kWhole;
    }
    if (!ReplaceFileAtomically(file_.Path(), WriteRegFile(Tree::root), kPrivateFile).replaced) return false;
    unsaved_keys_ = false;
    return true;
  }
  void KeyCreated() override { unsaved_keys_ = true; }

 private:
  const FileRegistry& file_;
  Start start_;
  std::optional<std::string> damage_;
  bool unsaved_keys_ = false;
};

}  // namespace

std::string FileRegistry::DamagedPath() const {
  std::string candidate = path_ + ".damaged";
  for (int n = 2; Exists(candidate); ++n) candidate = path_ + ".damaged." + std::to_string(n);
  return candidate;
}

std::unique_ptr<IRegistryPass> FileRegistry::OpenRoot(std::uint32_t access) {
  const bool reading = (access & kKeySetValue) == 0;
  const FileContent content = ReadWholeFile(path_);
  if (content.status == FileContent::Status::kMissing) {
    return std::make_unique<FilePass>(*this, RegKey{}, FilePass::Start::kWhole, access);
  }
  if (content.status == FileContent::Status::kUnreadable) {
    if (reading) throw SettingsError("The settings file cannot be read (" + content.error + ")");
    return std::make_unique<FilePass>(*this, RegKey{}, FilePass::Start::kUnreadable, access);
  }
  // A line that cannot be read costs only its own value: the pass holds every
  // other line, and the file as it was is set aside before the first write.
  RegFileRead read = ReadRegFileKeepingWholeLines(content.bytes);
  if (read.damage.empty()) {
    return std::make_unique<FilePass>(*this, std::move(read.root), FilePass::Start::kWhole, access);
  }
  const RegFileError& first = read.damage.front();
  std::string message =
      "The settings file " + path_ + " is damaged at line " + std::to_string(first.line) + " (" + first.reason + ")";
  if (read.damage.size() > 1) message += " and at " + std::to_string(read.damage.size() - 1) + " more lines";
  message +=
      "; what those lines held is replaced by defaults, every other setting is kept, and the file as it was "
      "is set aside as " +
      DamagedPath() + " when the settings are next saved";
  return std::make_unique<FilePass>(*this, std::move(read.root), FilePass::Start::kDamaged, access,
                                    reading ? std::optional(std::move(message)) : std::nullopt);
}

}  // namespace kestrovia
