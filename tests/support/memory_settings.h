#pragma once
// Settings for the window tests: a store that keeps its records in memory,
// and the one builder of stored settings that point the program at a server.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings_store.h"
#include "support/placement.h"

namespace kestrovia::testing {

// What the store holds and what happened to it; shared with the test after
// the store itself has gone to the window.
struct StoreRecord {
  std::optional<TOptions> stored;  // nothing: a first start
  Placement stored_placement{100, 50, 300, 400, false};
  std::optional<std::string> load_error;  // a value that could not be read; the others were
  bool server_read = true;                // the address and port were among the values read
  int failing_saves = 0;                  // this many saves fail before one succeeds
  int save_attempts = 0;
  std::vector<TOptions> saved;
  std::vector<Placement> saved_placements;
};

class MemorySettingsStore : public ISettingsStore {
 public:
  explicit MemorySettingsStore(std::shared_ptr<StoreRecord> record) : record_(std::move(record)) {}

  SettingsLoad LoadSettings(IWindowPlacement& window, TOptions& options) override {
    if (!record_->stored) return {};
    const Placement& p = record_->stored_placement;
    window.SetTop(p.top);
    window.SetLeft(p.left);
    window.SetHeight(p.height);
    window.SetWidth(p.width);
    window.SetMaximized(p.maximized);
    options = *record_->stored;
    return {true, record_->load_error, record_->server_read};
  }

  void SaveSettings(const IWindowPlacement& window, const TOptions& options) override {
    ++record_->save_attempts;
    if (record_->failing_saves > 0) {
      --record_->failing_saves;
      throw SettingsError("Failed to set data for 'Top'");
    }
    record_->saved.push_back(options);
    record_->saved_placements.push_back(
        {window.Top(), window.Left(), window.Height(), window.Width(), window.IsMaximized()});
  }

 private:
  std::shared_ptr<StoreRecord> record_;
};

// Stored settings for `host` and `port`: the nick, green lines, every
// switch off. Change what a case needs in the record's `stored`.
inline std::shared_ptr<StoreRecord> StoredSettings(Bytes host, std::int32_t port, Bytes nick = "anna") {
  auto record = std::make_shared<StoreRecord>();
  TOptions options;
  options.Nick = std::move(nick);
  options.Address = std::move(host);
  options.Port = port;
  options.Color = 0x00FF00;
  options.SaveHistory = false;
  record->stored = options;
  return record;
}

// Stored settings that connect to a test server on 127.0.0.1.
template <class Server>
std::shared_ptr<StoreRecord> StoredFor(const Server& server, Bytes nick = "anna") {
  return StoredSettings("127.0.0.1", server.Port(), std::move(nick));
}

}  // namespace kestrovia::testing
