/*
 * Builds registry values byte by byte, so that a test can state what is stored without the code
 * under test, and the window and options that go into a save.
 */
#pragma once
// Values the settings tests store and compare.
#include <cstdint>

#include "settings/options.h"
#include "settings/registry.h"
#include "settings_fakes.h"
#include "support/placement.h"

namespace kestrovia::testing {

inline Bytes Chat(BytesView key) { return "\\Software\\Trimbalex\\Chat\\" + Bytes(key); }

// Least significant byte first on any machine: 4555 is 0x11CB and gives CB 11 00 00, and -1 gives
// four FF bytes.
inline RegistryData Dword(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  Bytes bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return {kRegDword, bytes};
}
// The closing NUL is part of the data: "ab" is three bytes. Raw adds nothing, so it can also build
// text without one.
inline RegistryData Text(BytesView text) { return {kRegSz, Bytes(text) + '\0'}; }
inline RegistryData Raw(std::uint32_t kind, BytesView bytes) { return {kind, Bytes(bytes)}; }

inline RecordingPlacement Window(const Placement& p) {
  RecordingPlacement window;
  window.top = p.top, window.left = p.left, window.height = p.height, window.width = p.width;
  window.maximized = p.maximized;
  return window;
}

// Every field set, none to its fresh value.
inline TOptions Everything() {
  TOptions options;
  options.Color = static_cast<std::int32_t>(0x80FF00FFu);  // top bit set
  options.Nick = "Hon\xe9k \"\\\"";                        // Windows-1250 bytes, quote, backslash
  options.Address = "chat.example.cz";
  options.Port = 4555;
  options.StartUp = options.StartMinimized = options.PlaySound = options.WriteTime = options.ShowBubbles = true;
  options.SoundFile = "C:\\Zvuky\\click.wav";
  options.Tls = true;
  return options;
}

}  // namespace kestrovia::testing
