#pragma once
// Stand-ins for what the store needs of the main window and of the registry.
#include <cstdint>
#include <string>
#include <vector>

#include "settings/registry.h"
#include "settings/settings_store.h"

namespace kestrovia::testing {

// Records every placement call in order; the getters give the window's
// current bounds.
class RecordingPlacement : public IWindowPlacement {
 public:
  void SetTop(std::int32_t v) override { Record("top", top = v); }
  void SetLeft(std::int32_t v) override { Record("left", left = v); }
  void SetHeight(std::int32_t v) override { Record("height", height = v); }
  void SetWidth(std::int32_t v) override { Record("width", width = v); }
  void SetMaximized(bool v) override { Record("maximized", maximized = v); }
  std::int32_t Top() const override { return top; }
  std::int32_t Left() const override { return left; }
  std::int32_t Height() const override { return height; }
  std::int32_t Width() const override { return width; }
  bool IsMaximized() const override { return maximized; }

  std::int32_t top = 0, left = 0, height = 0, width = 0;
  bool maximized = false;
  std::vector<std::string> calls;

 private:
  void Record(const char* what, std::int32_t value) {
    calls.push_back(std::string(what) + " " + std::to_string(value));
  }
};

// Wraps a registry: tells how many passes are open, and makes the write of
// one value name fail from its `fail_at`-th write on.
class WatchedRegistry : public IRegistry {
 public:
  explicit WatchedRegistry(IRegistry& inner) : inner_(inner) {}
  std::unique_ptr<IRegistryPass> OpenRoot(std::uint32_t access) override {
    return std::make_unique<Pass>(*this, inner_.OpenRoot(access));
  }

  int open_passes = 0;
  Bytes failing_name;
  int fail_at = 1;
  std::vector<Bytes> written;  // value names written, in order

 private:
  class Pass : public IRegistryPass {
   public:
    Pass(WatchedRegistry& owner, std::unique_ptr<IRegistryPass> inner) : owner_(owner), inner_(std::move(inner)) {
      ++owner_.open_passes;
    }
    ~Pass() override { --owner_.open_passes; }
    bool OpenKey(BytesView path, bool create) override { return inner_->OpenKey(path, create); }
    std::optional<RegistryData> QueryValue(BytesView name) override { return inner_->QueryValue(name); }
    bool SetValue(BytesView name, std::uint32_t kind, BytesView bytes) override {
      if (name == owner_.failing_name && --owner_.fail_at <= 0) return false;
      owner_.written.emplace_back(name);
      return inner_->SetValue(name, kind, bytes);
    }
    bool DeleteValue(BytesView name) override { return inner_->DeleteValue(name); }
    std::optional<std::string> Damage() const override { return inner_->Damage(); }

   private:
    WatchedRegistry& owner_;
    std::unique_ptr<IRegistryPass> inner_;
  };

  IRegistry& inner_;
};

}  // namespace kestrovia::testing
