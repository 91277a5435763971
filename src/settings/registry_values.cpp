/*
 * Turns numbers, switches and texts into the raw bytes of registry values and back. A switch
 * travels as a number, and each write ends in Set, which turns a refusal by the pass into a
 * SettingsError. Reads and writes act on the key last opened in the pass, so the caller opens it
 * first.
 */
#include "settings/registry_values.h"

#include "settings/settings_error.h"

namespace kestrovia {
namespace {

// `before` ends with an opening quote; the closing one is added here.
[[noreturn]] void Fail(const char* before, BytesView name) {
  Bytes message(before);
  message.append(name);
  message += '\'';
  throw SettingsError(message);
}

void Set(IRegistryPass& pass, BytesView name, std::uint32_t kind, BytesView bytes) {
  if (!pass.SetValue(name, kind, bytes)) Fail("Failed to set data for '", name);
}

}  // namespace

std::int32_t ReadNumber(IRegistryPass& pass, BytesView name) {
  // The value is read into four bytes: what does not fit is a failed read,
  // whatever its kind; only then does the kind count.
  const auto data = pass.QueryValue(name);
  if (!data || data->bytes.size() > 4) Fail("Failed to get data for '", name);
  if (data->kind != kRegDword) Fail("Invalid data type for '", name);
  std::uint32_t value = 0;  // a shorter number is zero-extended
  for (std::size_t i = 0; i < data->bytes.size(); ++i) {
    // Lowest byte first: the bytes 2C 01 give 0x2C + 0x01 * 256 = 300. The cast to unsigned char
    // keeps a byte of 0x80 or more from being sign-extended over the higher ones.
    value |= std::uint32_t{static_cast<unsigned char>(data->bytes[i])} << (8 * i);
  }
  return static_cast<std::int32_t>(value);
}

bool ReadSwitch(IRegistryPass& pass, BytesView name) { return ReadNumber(pass, name) != 0; }

Bytes ReadText(IRegistryPass& pass, BytesView name) {
  const auto data = pass.QueryValue(name);
  // Tested before the kind, so a value without data reads as empty even when it is not a text.
  if (!data || data->bytes.empty()) return {};
  if (data->kind != kRegSz && data->kind != kRegExpandSz) Fail("Invalid data type for '", name);
  const Bytes& bytes = data->bytes;
  // Without a zero byte find gives npos, and substr then takes the whole text.
  return bytes.substr(0, bytes.find('\0'));
}

void WriteNumber(IRegistryPass& pass, BytesView name, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  Set(pass, name, kRegDword, BytesView(bytes, 4));
}

void WriteSwitch(IRegistryPass& pass, BytesView name, bool value) { WriteNumber(pass, name, value ? 1 : 0); }

void WriteText(IRegistryPass& pass, BytesView name, BytesView text) {
  Bytes bytes(text);
  // The terminating zero is part of the stored data; ReadText cuts it off again.
  bytes += '\0';
  Set(pass, name, kRegSz, bytes);
}

}  // namespace kestrovia
