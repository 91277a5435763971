/*
 * Writes stamped lines to the log stream and makes nicks fit to stand in them. Line puts its text
 * out unescaped, so a nick has to pass through Printable before it becomes part of a line.
 */
#include "server/log.h"

#include <ctime>

#include "protocol/cp1250.h"
#include "server/limits.h"
#include "server/server_platform.h"

namespace kestrovia::server {

void Log::Line(std::string_view text) {
  const std::time_t now = std::time(nullptr);
  const std::tm local = LocalTime(now);
  char stamp[32];
  const std::size_t stamp_size = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  std::string line(stamp, stamp_size);
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

std::string Printable(BytesView nick) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool cut = nick.size() > kPrintableBytes;
  if (cut) nick = nick.substr(0, kPrintableBytes);
  std::string out;
  out.reserve(nick.size());
  for (const char byte : nick) {
    const char16_t c = Cp1250ToUnicode(static_cast<unsigned char>(byte));
    // Judged after decoding, since most bytes from 0x80 to 0x9F are printable in this code page.
    // The backslash is escaped too, so a nick holding the text "\x0A" cannot pass for an escaped
    // byte.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == u'\\') {
      const auto b = static_cast<unsigned char>(byte);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // Two-byte UTF-8: byte 0x8A decodes to U+0160 and comes out as C5 A0.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  if (cut) out += "...";
  return out;
}

}  // namespace kestrovia::server
