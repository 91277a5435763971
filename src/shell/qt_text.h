#pragma once
// Where the core's Windows-1250 bytes meet the window: conversions through
// the core's fixed table, never through a codec lookup.
#include <QColor>
#include <QString>

#include "protocol/bytes.h"
#include "protocol/cp1250.h"

namespace kestrovia {

inline QString ToQString(BytesView bytes) {
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  const auto& table = Cp1250Table();
  QChar* out = text.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = QChar(table[static_cast<unsigned char>(bytes[i])]);
  return text;
}

inline Bytes ToBytes(const QString& text) {
  return EncodeCp1250(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
}

// A Windows COLORREF (0x00BBGGRR); the top byte does not show.
inline QColor FromColorRef(std::int32_t color) {
  const auto c = static_cast<std::uint32_t>(color);
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

inline std::int32_t ToColorRef(const QColor& color) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(color.red()) |
                                   (static_cast<std::uint32_t>(color.green()) << 8) |
                                   (static_cast<std::uint32_t>(color.blue()) << 16));
}

}  // namespace kestrovia
