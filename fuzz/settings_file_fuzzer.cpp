// The settings file's parser on any bytes: it never crashes, a file it
// accepts is written back as a file it reads as the same tree, and the
// store's load, save and load again over that tree give the same values.
#include <cstddef>
#include <cstdint>
#include <variant>

#include "settings/memory_registry.h"
#include "settings/reg_file_format.h"
#include "settings/registry_settings_store.h"
#include "settings/run_key_autostart.h"

namespace {

using namespace kestrovia;

class Placement : public IWindowPlacement {
 public:
  void SetTop(std::int32_t v) override { top = v; }
  void SetLeft(std::int32_t v) override { left = v; }
  void SetHeight(std::int32_t v) override { height = v; }
  void SetWidth(std::int32_t v) override { width = v; }
  void SetMaximized(bool v) override { maximized = v; }
  std::int32_t Top() const override { return top; }
  std::int32_t Left() const override { return left; }
  std::int32_t Height() const override { return height; }
  std::int32_t Width() const override { return width; }
  bool IsMaximized() const override { return maximized; }
  bool operator==(const Placement& o) const {
    return top == o.top && left == o.left && height == o.height && width == o.width && maximized == o.maximized;
  }

  std::int32_t top = 0, left = 0, height = 0, width = 0;
  bool maximized = false;
};

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

const RegKey& Tree(const std::variant<RegKey, RegFileError>& parsed) {
  const auto* tree = std::get_if<RegKey>(&parsed);
  Check(tree != nullptr);
  return *tree;
}

// Load from the tree; when anything is stored, damaged values included, save
// into an empty registry, take that through the file's text and load again:
// the second load finds nothing damaged and gives back the first one's values.
void LoadSaveLoad(const RegKey& tree) {
  RunKeyAutostart autostart("C:\\Program Files\\Kestrovia\\Orbaltine.exe");
  MemoryRegistry stored(tree);
  Placement window;
  TOptions options;
  try {
    if (!RegistrySettingsStore(stored, autostart).LoadSettings(window, options).stored) return;
  } catch (const SettingsError&) {
    return;
  }
  MemoryRegistry saved;
  RegistrySettingsStore(saved, autostart).SaveSettings(window, options);
  const auto parsed = ParseRegFile(WriteRegFile(saved.Root()));
  MemoryRegistry reread(Tree(parsed));
  Placement window_again;
  TOptions options_again;
  const SettingsLoad again = RegistrySettingsStore(reread, autostart).LoadSettings(window_again, options_again);
  Check(again.stored && !again.error);
  Check(window_again == window && options_again == options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const BytesView text(reinterpret_cast<const char*>(data), size);
  const auto parsed = ParseRegFile(text);
  if (const auto* error = std::get_if<RegFileError>(&parsed)) {
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    Check(error->line >= 1 && error->line <= lines && !error->reason.empty());
    return 0;
  }
  const RegKey& tree = Tree(parsed);
  const Bytes written = WriteRegFile(tree);
  const auto again = ParseRegFile(written);
  Check(Tree(again) == tree);
  Check(WriteRegFile(Tree(again)) == written);
  LoadSaveLoad(tree);
  return 0;
}
