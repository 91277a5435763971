// Stands in until the real store lands: nothing stored, nothing written.
#include "settings/settings_store.h"

namespace kestrovia {
namespace {
class NothingStored : public SettingsStore {
 public:
  bool LoadSettings(IWindowPlacement&, TOptions&) override { return false; }
  void SaveSettings(const IWindowPlacement&, const TOptions&) override {}
};
}  // namespace

std::unique_ptr<SettingsStore> OpenUserSettingsStore(const Bytes&) { return std::make_unique<NothingStored>(); }

}  // namespace kestrovia
