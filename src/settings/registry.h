#pragma once
// The registry operations the settings store works through: the per-user
// root opened for one pass with an access mask, one current key at a time,
// and the raw kind and bytes of its values. The Win32 registry, a per-user
// file and an in-memory tree all offer this; the store's logic is written
// once over it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "protocol/bytes.h"

namespace kestrovia {

// Value kinds, numbered as the Win32 registry numbers them.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// Access masks. A load reads, a save writes; a key opened in a pass gets the
// pass's mask.
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWrite = 0x20006;

struct RegistryData {
  std::uint32_t kind = kRegNone;
  Bytes bytes;

  bool operator==(const RegistryData&) const = default;
};

// One pass over the per-user root. Destroying it releases the current key,
// so every way out of a pass releases.
class IRegistryPass {
 public:
  virtual ~IRegistryPass() = default;
  // `path` is "\"-separated from the root, e.g. "\Software\Trimbalex\Chat\Form".
  // Names match without regard to case. On success the key becomes the
  // current one (the previous one is closed); on failure the current key is
  // unchanged. With `create`, an absent key and its absent parents are made.
  virtual bool OpenKey(BytesView path, bool create) = 0;
  // The value's kind and all of its bytes; nullopt when there is no current
  // key, the value is absent or the pass may not read it.
  virtual std::optional<RegistryData> QueryValue(BytesView name) = 0;
  // Replaces any value of that name whatever its kind. A value keeps the
  // name case it was created with.
  virtual bool SetValue(BytesView name, std::uint32_t kind, BytesView bytes) = 0;
  // false when nothing was deleted (an absent value included).
  virtual bool DeleteValue(BytesView name) = 0;
  // When the store behind the pass was damaged and only part of it could be
  // read (a settings file with lines that cannot be read): what to tell the
  // user. Whatever was lost then reads as absent.
  virtual std::optional<std::string> Damage() const { return std::nullopt; }
};

class IRegistry {
 public:
  virtual ~IRegistry() = default;
  // Opens HKEY_CURRENT_USER with the access mask. Throws SettingsError when
  // the store behind it cannot be read at all.
  virtual std::unique_ptr<IRegistryPass> OpenRoot(std::uint32_t access) = 0;
};

}  // namespace kestrovia
