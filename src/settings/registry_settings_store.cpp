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

// Whether any key of the layout but "Form" exists: without "Form" the tree
// is then damaged, not a first start.
bool AnyKeyButTheForm(IRegistryPass& pass) {
  const auto exists = [&pass](BytesView key) { return pass.OpenKey(ChatKey(key), false); };
  for (const auto& text : kTexts)
    if (exists(text.load_key)) return true;
  for (const auto& number : kNumbers)
    if (exists(number.key)) return true;
  for (const auto& on_off : kSwitches)
    if (exists(on_off.key)) return true;
  for (const auto& on_off : kAddedSwitches)
    if (exists(on_off.key)) return true;
  for (const auto& number : kReadOnlyNumbers)
    if (exists(number.key)) return true;
  return exists(kTlsSwitch.key);
}

// A tree without the "Tls" key was written before the switch existed, and
// means a plain connection, only when it is whole and old: every version
// saves the five switch keys (after "Tls" since the switch exists), and
// "SaveHistory" came after the switch. Anything else is a tree cut short or
// damaged, where plain text is never assumed.
bool WrittenBeforeTheTlsSwitch(IRegistryPass& pass) {
  for (const auto& on_off : kSwitches) {
    if (!pass.OpenKey(ChatKey(on_off.key), false)) return false;
  }
  for (const auto& on_off : kAddedSwitches) {
    if (pass.OpenKey(ChatKey(on_off.key), false)) return false;
  }
  return true;
}

bool IsPort(std::int32_t port) { return port >= 1 && port <= 65535; }

}  // namespace

SettingsLoad RegistrySettingsStore::LoadSettings(IWindowPlacement& window, TOptions& options) {
  const auto pass = registry_.OpenRoot(kKeyRead);
  SettingsLoad load;
  // A damaged store says so first: its message names the cause of whatever
  // value then fails.
  load.error = pass->Damage();
  const bool form = pass->OpenKey(kFormKeyPath, false);
  if (!form && !AnyKeyButTheForm(*pass)) return load;  // nothing of ours stored: a first start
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
  if (form) {
    step([&] { window.SetTop(ReadNumber(*pass, "Top")); });
    step([&] { window.SetLeft(ReadNumber(*pass, "Left")); });
    step([&] { window.SetHeight(ReadNumber(*pass, "Height")); });
    step([&] { window.SetWidth(ReadNumber(*pass, "Width")); });
    step([&] { window.SetMaximized(ReadSwitch(*pass, "Maximized")); });
  } else {
    // The window keeps its designed placement; the rest is read as usual.
    if (!load.error) load.error = "Failed to get data for 'Top'";
  }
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
    // A port no server listens on (a close after a damaged port wrote 0) is
    // no stored server: the dialog asks for one rather than trying it.
    if (number.field == &TOptions::Port) port_read = read && IsPort(options.Port);
  }
  // Asked before the switch keys below are created.
  // A damaged file may have lost the very keys that tell its age: then it
  // is never taken for one written before the switch.
  const bool plain_by_age = !pass->Damage() && WrittenBeforeTheTlsSwitch(*pass);
  // The switch keys are opened with creation allowed, even in this read
  // pass: an absent one is created empty and its read then fails.
  for (const auto& on_off : kSwitches) {
    if (pass->OpenKey(ChatKey(on_off.key), true)) step([&] { options.*on_off.field = ReadSwitch(*pass, "bool"); });
  }
  for (const auto& on_off : kAddedSwitches) {
    if (pass->OpenKey(ChatKey(on_off.key), false)) step([&] { options.*on_off.field = ReadSwitch(*pass, "bool"); });
  }
  // Set by hand and never written: a value that cannot be read would be
  // told at every start, so it is ignored and the default size applies.
  for (const auto& number : kReadOnlyNumbers) {
    if (!pass->OpenKey(ChatKey(number.key), false)) continue;
    try {
      options.*number.field = ReadNumber(*pass, "number");
    } catch (const SettingsError&) {
      options.*number.field = TOptions{}.*number.field;
    }
  }
  // A switch that was saved but cannot be read was on or off: of the two,
  // only on never sends the chat in plain text.
  if (pass->OpenKey(ChatKey(kTlsSwitch.key), false)) {
    if (!step([&] { options.*kTlsSwitch.field = ReadSwitch(*pass, "bool"); })) options.*kTlsSwitch.field = true;
  } else if (!plain_by_age) {
    options.*kTlsSwitch.field = true;
  }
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
  // cut short before the TLS key has lost switch keys too, and the load
  // tells it from one written before the switch (never plain text then).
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
