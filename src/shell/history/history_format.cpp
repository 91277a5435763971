#include "history/history_format.h"

#include <QDateTime>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace kestrovia {
namespace {

constexpr qint64 kMsPerDay = 86'400'000;
constexpr qint64 kQuarterMs = 15 * 60'000;
// "2026-12-25T20:54:54.123+01:00 #808080 ": the fixed part of a record.
constexpr int kTimeLength = 29;
constexpr int kTextStart = kTimeLength + 1 + 7 + 1;
constexpr char kHex[] = "0123456789abcdef";

qint64 FloorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and
// back (H. Hinnant's civil-from-days algorithms).
qint64 DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const qint64 era = FloorDiv(y, 400);
  const qint64 yoe = y - era * 400;
  const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int year, month, day;
};

Civil CivilFromDays(qint64 z) {
  z += 719468;
  const qint64 era = FloorDiv(z, 146097);
  const qint64 doe = z - era * 146097;
  const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const qint64 mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

// `value` in `digits` decimal digits at `at`.
void PutDigits(char* at, qint64 value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Writes the time (kTimeLength characters) at `at`.
char* PutTime(char* at, qint64 utc_ms, int offset_min) {
  const qint64 local = utc_ms + qint64{offset_min} * 60'000;
  const qint64 days = FloorDiv(local, kMsPerDay);
  const qint64 in_day = local - days * kMsPerDay;
  const Civil date = CivilFromDays(days);
  const int magnitude = offset_min < 0 ? -offset_min : offset_min;
  PutDigits(at, date.year, 4);
  at[4] = '-';
  PutDigits(at + 5, date.month, 2);
  at[7] = '-';
  PutDigits(at + 8, date.day, 2);
  at[10] = 'T';
  PutDigits(at + 11, in_day / 3'600'000, 2);
  at[13] = ':';
  PutDigits(at + 14, in_day / 60'000 % 60, 2);
  at[16] = ':';
  PutDigits(at + 17, in_day / 1000 % 60, 2);
  at[19] = '.';
  PutDigits(at + 20, in_day % 1000, 3);
  at[23] = offset_min < 0 ? '-' : '+';
  PutDigits(at + 24, magnitude / 60, 2);
  at[26] = ':';
  PutDigits(at + 27, magnitude % 60, 2);
  return at + kTimeLength;
}

char* PutHexEscape(char* at, unsigned char code) {
  *at++ = '\\';
  *at++ = 'x';
  *at++ = kHex[code >> 4];
  *at++ = kHex[code & 15];
  return at;
}

// The bytes of UTF-8 a record does not carry as they are: the C0 controls
// but the tab, DEL, the backslash, and 0xC2, which leads U+0080..U+009F,
// the C1 controls (a terminal takes some for commands).
constexpr std::array<bool, 256> kLookCloser = [] {
  std::array<bool, 256> look{};
  for (int byte = 0; byte < 0x20; ++byte) look[byte] = byte != '\t';
  look[0x7f] = look['\\'] = look[0xc2] = true;
  return look;
}();

constexpr std::uint64_t kEachByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether any of the eight bytes of `word` is below `limit` (at most 0x80).
constexpr bool AnyBelow(std::uint64_t word, unsigned limit) {
  return ((word - kEachByte * limit) & ~word & kHighBits) != 0;
}
constexpr bool AnyIs(std::uint64_t word, unsigned char byte) { return AnyBelow(word ^ (kEachByte * byte), 1); }

// Whether any of eight bytes wants a closer look (a tab does, and is kept).
constexpr bool AnyToLookAt(std::uint64_t word) {
  return AnyBelow(word, 0x20) || AnyIs(word, 0x7f) || AnyIs(word, '\\') || AnyIs(word, 0xc2);
}

// Writes `utf8` escaped at `at`: at most four bytes for each of its bytes.
// Eight bytes at a time while none of them needs escaping, as in nearly
// every line.
char* PutEscaped(char* at, QByteArrayView utf8) {
  const char* const end = utf8.data() + utf8.size();
  for (const char* from = utf8.data(); from < end; ++from) {
    std::uint64_t word = 0;
    while (end - from >= 8 && (std::memcpy(&word, from, 8), !AnyToLookAt(word))) {
      std::memcpy(at, from, 8);
      at += 8;
      from += 8;
    }
    if (from == end) break;
    const char c = *from;
    const auto byte = static_cast<unsigned char>(c);
    if (!kLookCloser[byte]) {
      *at++ = c;
      continue;
    }
    const auto next = from + 1 < end ? static_cast<unsigned char>(from[1]) : 0;
    if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      at = PutHexEscape(at, next);
      ++from;
    } else if (byte == 0xc2) {
      *at++ = c;  // a letter of U+00A0..U+00BF
    } else if (c == '\\' || c == '\n' || c == '\r') {
      *at++ = '\\';
      *at++ = c == '\\' ? '\\' : c == '\n' ? 'n' : 'r';
    } else {
      at = PutHexEscape(at, byte);
    }
  }
  return at;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number in `count` decimal digits at `at`, or -1.
int Digits(QByteArrayView text, qsizetype at, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<qint64> ParseTime(QByteArrayView t) {
  if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != '.' || t[26] != ':')
    return std::nullopt;
  if (t[23] != '+' && t[23] != '-') return std::nullopt;
  const int year = Digits(t, 0, 4), month = Digits(t, 5, 2), day = Digits(t, 8, 2);
  const int hour = Digits(t, 11, 2), minute = Digits(t, 14, 2), second = Digits(t, 17, 2);
  const int ms = Digits(t, 20, 3), offset_h = Digits(t, 24, 2), offset_m = Digits(t, 27, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59 || ms < 0 || offset_h < 0 || offset_m < 0 || offset_m > 59)
    return std::nullopt;
  const qint64 offset_min = (t[23] == '-' ? -1 : 1) * (qint64{offset_h} * 60 + offset_m);
  const qint64 local =
      DaysFromCivil(year, month, day) * kMsPerDay + hour * 3'600'000LL + minute * 60'000LL + second * 1000LL + ms;
  return local - offset_min * 60'000;
}

std::optional<QRgb> ParseColor(QByteArrayView c) {
  if (c[0] != '#') return std::nullopt;
  QRgb rgb = 0;
  for (int i = 1; i <= 6; ++i) {
    const int digit = HexDigit(c[i]);
    if (digit < 0) return std::nullopt;
    rgb = rgb << 4 | static_cast<QRgb>(digit);
  }
  return qRgb(qRed(rgb), qGreen(rgb), qBlue(rgb));
}

std::optional<QByteArray> Unescape(QByteArrayView text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Most records have no escape at all: the text between escapes goes in whole.
    const qsizetype escape = text.indexOf('\\', i);
    const qsizetype run_end = escape < 0 ? text.size() : escape;
    out.append(text.sliced(i, run_end - i));
    if (escape < 0) break;
    i = escape;
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out.append('\\');
        break;
      case 'n':
        out.append('\n');
        break;
      case 'r':
        out.append('\r');
        break;
      case 'x': {
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // U+00HH, as UTF-8.
        const int code = high << 4 | low;
        if (code < 0x80) {
          out.append(static_cast<char>(code));
        } else {
          out.append(static_cast<char>(0xc0 | code >> 6));
          out.append(static_cast<char>(0x80 | (code & 0x3f)));
        }
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

void AppendRecord(QByteArray& out, const HistoryLine& line, int offset_s) {
  QByteArray scratch;
  AppendRecord(out, line.arrived_ms, line.color, line.text, offset_s, scratch);
}

void AppendRecord(QByteArray& out, qint64 arrived_ms, QRgb rgb, QStringView line_text, int offset_s, QByteArray& utf8) {
  // Written in place into room made for it at once.
  QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
  utf8.resize(encoder.requiredSpace(line_text.size()));
  const QByteArrayView text(utf8.constData(), encoder.appendToBuffer(utf8.data(), line_text) - utf8.constData());
  const qsizetype start = out.size();
  out.resize(start + kTextStart + 4 * text.size() + 1);
  char* at = PutTime(out.data() + start, arrived_ms, offset_s / 60);
  const char color[] = {' ',
                        '#',
                        kHex[qRed(rgb) >> 4],
                        kHex[qRed(rgb) & 15],
                        kHex[qGreen(rgb) >> 4],
                        kHex[qGreen(rgb) & 15],
                        kHex[qBlue(rgb) >> 4],
                        kHex[qBlue(rgb) & 15],
                        ' '};
  at = std::copy(std::begin(color), std::end(color), at);
  at = PutEscaped(at, text);
  *at++ = '\n';
  out.truncate(at - out.constData());
}

std::optional<HistoryLine> ParseRecord(QByteArrayView record) {
  if (record.size() < kTextStart || record[kTimeLength] != ' ' || record[kTextStart - 1] != ' ') return std::nullopt;
  const auto arrived = ParseTime(record.first(kTimeLength));
  const auto color = ParseColor(record.sliced(kTimeLength + 1, 7));
  if (!arrived || !color) return std::nullopt;
  auto text = Unescape(record.sliced(kTextStart));
  if (!text) return std::nullopt;
  // Stateless, and a U+FEFF at the start is the text's own, not a mark to skip.
  QStringDecoder decode(QStringDecoder::Utf8,
                        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  return HistoryLine{*arrived, *color, decode(*text)};
}

int LocalOffsetCache::OffsetAt(qint64 utc_ms) {
  const qint64 quarter = FloorDiv(utc_ms, kQuarterMs);
  if (quarter != quarter_) {
    quarter_ = quarter;
    offset_s_ = QDateTime::fromMSecsSinceEpoch(utc_ms).offsetFromUtc();
  }
  return offset_s_;
}

}  // namespace kestrovia
