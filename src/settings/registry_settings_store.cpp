#include "settings/registry_settings_store.h"

#include "settings/registry_values.h"
#include "settings/settings_error.h"

namespace kestrovia {
namespace {

constexpr BytesView kChat = "\\Software\\Trimbalex\\Chat\\";

Bytes ChatKey(BytesView name) {
  Bytes path(kChat);
  path.append(name);
  return path;
}

struct TextField {
  BytesView load_key;
  BytesView save_key;
  Bytes TOptions::*field;
};
struct NumberField {
  BytesView key;
  std::int32_t TOptions::*field;
};
struct SwitchField {
  BytesView key;
  bool TOptions::*field;
};

// The save spells the nickname key "NICK" and the switch values "Bool"; the
// load asks for "Nick" and "bool". Names match without regard to case, so
// both find the same key or value.
constexpr TextField kTexts[] = {
    {"Nick", "NICK", &TOptions::Nick},
    {"Addres", "Addres", &TOptions::Address},  // kept as stored, do not correct
    {"FileSound", "FileSound", &TOptions::SoundFile},
};
constexpr NumberField kNumbers[] = {
    {"color", &TOptions::Color},
    {"port", &TOptions::Port},
};
constexpr SwitchField kSwitches[] = {
    {"StartUp", &TOptions::StartUp},
    {"StartMinimalize", &TOptions::StartMinimized},  // kept as stored, do not correct
    {"PlaySound", &TOptions::PlaySound},
    {"WriteTime", &TOptions::WriteTime},
    {"Bouble", &TOptions::ShowBubbles},  // kept as stored, do not correct
};
// The program's own additions: absent in every file written before them, an
// absent key keeps the record's default and is not created by the load.
// HistorySize is set by hand only: it is read and never written.
constexpr SwitchField kAddedSwitches[] = {
    {"SaveHistory", &TOptions::SaveHistory},
};
constexpr NumberField kReadOnlyNumbers[] = {
    {"HistorySize", &TOptions::HistorySize},
};
// Added later than the rest: opened without creation, so that settings
// written before it load as they always did and mean a plain connection.
constexpr SwitchField kTlsSwitch = {"Tls", &TOptions::Tls};

}  // namespace

SettingsLoad RegistrySettingsStore::LoadSettings(IWindowPlacement& window, TOptions& options) {
  const auto pass = registry_.OpenRoot(kKeyRead);
  SettingsLoad load;
  if (!pass->OpenKey(kFormKeyPath, false)) return load;
  load.stored = true;
  // Each value is applied as soon as it is read. One that fails is skipped:
  // its field keeps what it had, the first failure is reported, and every
  // later value is still read, so the close writes back all that was stored.
  auto step = [&load](auto&& read) {
    try {
      read();
      return true;
    } catch (const SettingsError& error) {
      if (!load.error) load.error = error.what();
      return false;
    }
  };
  step([&] { window.SetTop(ReadNumber(*pass, "Top")); });
  step([&] { window.SetLeft(ReadNumber(*pass, "Left")); });
  step([&] { window.SetHeight(ReadNumber(*pass, "Height")); });
  step([&] { window.SetWidth(ReadNumber(*pass, "Width")); });
  step([&] { window.SetMaximized(ReadSwitch(*pass, "Maximized")); });
  bool address_read = false;
  for (const auto& text : kTexts) {
    if (!pass->OpenKey(ChatKey(text.load_key), false)) continue;
    const bool read = step([&] { options.*text.field = ReadText(*pass, "Text"); });
    // An absent text reads as empty, but no server was stored.
    if (text.field == &TOptions::Address) address_read = read && pass->QueryValue("Text");
  }
  bool port_read = false;
  for (const auto& number : kNumbers) {
    if (!pass->OpenKey(ChatKey(number.key), false)) continue;
    const bool read = step([&] { options.*number.field = ReadNumber(*pass, "number"); });
    if (number.field == &TOptions::Port) port_read = read;
  }
  // The switch keys are opened with creation allowed, even in this read
  // pass: an absent one is created empty and its read then fails.
  for (const auto& on_off : kSwitches) {
    if (pass->OpenKey(ChatKey(on_off.key), true)) step([&] { options.*on_off.field = ReadSwitch(*pass, "bool"); });
  }
  for (const auto& on_off : kAddedSwitches) {
    if (pass->OpenKey(ChatKey(on_off.key), false)) step([&] { options.*on_off.field = ReadSwitch(*pass, "bool"); });
  }
  for (const auto& number : kReadOnlyNumbers) {
    if (pass->OpenKey(ChatKey(number.key), false)) step([&] { options.*number.field = ReadNumber(*pass, "number"); });
  }
  if (pass->OpenKey(ChatKey(kTlsSwitch.key), false))
    step([&] { options.*kTlsSwitch.field = ReadSwitch(*pass, "bool"); });
  load.server_read = address_read && port_read;
  return load;
}

void RegistrySettingsStore::SaveSettings(const IWindowPlacement& window, const TOptions& options) {
  const auto pass = registry_.OpenRoot(kKeyWrite);
  // A key that cannot be opened or created skips its step; the next runs.
  if (pass->OpenKey(kFormKeyPath, true)) {
    WriteNumber(*pass, "Top", window.Top());
    WriteNumber(*pass, "Left", window.Left());
    WriteNumber(*pass, "Height", window.Height());
    WriteNumber(*pass, "Width", window.Width());
    WriteSwitch(*pass, "Maximized", window.IsMaximized());
  }
  for (const auto& text : kTexts) {
    if (pass->OpenKey(ChatKey(text.save_key), true)) WriteText(*pass, "Text", options.*text.field);
  }
  for (const auto& number : kNumbers) {
    if (pass->OpenKey(ChatKey(number.key), true)) WriteNumber(*pass, "number", options.*number.field);
  }
  // Before the switches: a new file keeps its keys in this order, so a file
  // cut short before the TLS key has lost switch keys too and fails to load
  // instead of passing for one written before the switch, in plain text.
  if (pass->OpenKey(ChatKey(kTlsSwitch.key), true)) WriteSwitch(*pass, "Bool", options.*kTlsSwitch.field);
  for (const auto& on_off : kSwitches) {
    if (pass->OpenKey(ChatKey(on_off.key), true)) WriteSwitch(*pass, "Bool", options.*on_off.field);
  }
  for (const auto& on_off : kAddedSwitches) {
    if (pass->OpenKey(ChatKey(on_off.key), true)) WriteSwitch(*pass, "Bool", options.*on_off.field);
  }
  autostart_.Follow(*pass, options.StartUp);
}

}  // namespace kestrovia
