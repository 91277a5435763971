#pragma once
// The settings store's logic over any registry: which keys and values a load
// reads and a save writes, in which order, and how each pass ends.
#include <memory>

#include "settings/log_on_autostart.h"
#include "settings/registry.h"
#include "settings/settings_store.h"

namespace kestrovia {

inline constexpr BytesView kFormKeyPath = "\\Software\\Trimbalex\\Chat\\Form";

class RegistrySettingsStore : public ISettingsStore {
 public:
  RegistrySettingsStore(IRegistry& registry, ILogOnAutostart& autostart) : registry_(registry), autostart_(autostart) {}
  SettingsLoad LoadSettings(IWindowPlacement& window, TOptions& options) override;
  void SaveSettings(const IWindowPlacement& window, const TOptions& options) override;

 private:
  IRegistry& registry_;
  ILogOnAutostart& autostart_;
};

// The store together with the registry and autostart it works over.
class OwningSettingsStore : public ISettingsStore {
 public:
  OwningSettingsStore(std::unique_ptr<IRegistry> registry, std::unique_ptr<ILogOnAutostart> autostart)
      : registry_(std::move(registry)), autostart_(std::move(autostart)), store_(*registry_, *autostart_) {}
  SettingsLoad LoadSettings(IWindowPlacement& window, TOptions& options) override {
    return store_.LoadSettings(window, options);
  }
  void SaveSettings(const IWindowPlacement& window, const TOptions& options) override {
    store_.SaveSettings(window, options);
  }

 private:
  std::unique_ptr<IRegistry> registry_;
  std::unique_ptr<ILogOnAutostart> autostart_;
  RegistrySettingsStore store_;
};

}  // namespace kestrovia
