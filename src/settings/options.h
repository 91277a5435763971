#pragma once
// The user's settings for one run. A new record is all zeros: numbers 0,
// texts empty, switches off, but for SaveHistory, whose absence in a stored
// file means on. Nothing here checks or normalises a field.
#include <cstdint>

#include "protocol/bytes.h"

namespace kestrovia {

struct TOptions {
  std::int32_t Color = 0;  // COLORREF of the user's own lines (0x00BBGGRR)
  Bytes Nick;
  Bytes Address;
  std::int32_t Port = 0;
  bool StartUp = false;
  bool StartMinimized = false;
  bool PlaySound = false;
  Bytes SoundFile;
  bool WriteTime = false;
  bool ShowBubbles = false;
  bool SaveHistory = true;
  std::int32_t HistorySize = 0;  // MB per server; 0 or less: the default
  bool Tls = false;  // connect over TLS; absent from older settings: plain

  bool operator==(const TOptions&) const = default;
};

}  // namespace kestrovia
