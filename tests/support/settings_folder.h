#pragma once
// A user's configuration folder (what XDG_CONFIG_HOME names for the program)
// with the program's real settings file in it.
#include <QFile>
#include <QString>
#include <memory>
#include <string>

#include "settings/file_registry.h"
#include "settings/registry_settings_store.h"
#include "settings/xdg_autostart.h"

namespace kestrovia::testing {

// The store that the program opens in `folder`; `program` is what log-on
// autostart would start.
inline std::unique_ptr<ISettingsStore> OpenSettingsStore(
    const QString& folder, const QString& program = QStringLiteral("/usr/bin/Orbaltine")) {
  const std::string path = QFile::encodeName(folder).toStdString();
  return std::make_unique<OwningSettingsStore>(
      std::make_unique<FileRegistry>(path + "/Trimbalex/Chat.reg"),
      std::make_unique<XdgAutostart>(path + "/autostart/kestrovia.desktop", QFile::encodeName(program).toStdString()));
}

inline bool HasSettingsFile(const QString& folder) {
  return QFile::exists(folder + QStringLiteral("/Trimbalex/Chat.reg"));
}

// Settings as an earlier run of the program left them in `folder`.
inline void StoreSettings(const QString& folder, const TOptions& options) {
  struct : IWindowPlacement {
    void SetTop(std::int32_t) override {}
    void SetLeft(std::int32_t) override {}
    void SetHeight(std::int32_t) override {}
    void SetWidth(std::int32_t) override {}
    void SetMaximized(bool) override {}
    std::int32_t Top() const override { return 40; }
    std::int32_t Left() const override { return 60; }
    std::int32_t Height() const override { return 396; }
    std::int32_t Width() const override { return 452; }
    bool IsMaximized() const override { return false; }
  } placement;
  OpenSettingsStore(folder)->SaveSettings(placement, options);
}

// What a user who connects to 127.0.0.1:`port` has saved.
inline TOptions ServerOptions(Bytes nick, quint16 port) {
  TOptions options;
  options.Nick = std::move(nick);
  options.Address = "127.0.0.1";
  options.Port = port;
  options.SoundFile = "click.wav";
  return options;
}

}  // namespace kestrovia::testing
