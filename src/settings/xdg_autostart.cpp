#include "settings/xdg_autostart.h"

#include <unistd.h>

#include "settings/atomic_file.h"
#include "settings/settings_error.h"

namespace kestrovia {
namespace {

constexpr unsigned kReadableFile = 0644;

bool IsUtf8(BytesView text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    std::uint32_t code = lead;
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3, code = lead & 0x0F;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F;
    } else if (lead >= 0x80) {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// The escapes of a string value: applied to the whole value, after any
// quoting of Exec arguments.
Bytes EscapeString(BytesView text) {
  Bytes out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One Exec argument in double quotes: inside them ", `, $ and \ take a
// backslash, and % is doubled because field codes are expanded everywhere.
Bytes QuoteExecArgument(BytesView argument) {
  Bytes out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::optional<Bytes> AutostartDesktopEntry(BytesView executable_path) {
  if (executable_path.empty() || !IsUtf8(executable_path)) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Kestrovia\n"
         "Exec=" +
         EscapeString(QuoteExecArgument(executable_path)) +
         "\n"
         "TryExec=" +
         EscapeString(executable_path) +
         "\n"
         "Terminal=false\n";
}

void XdgAutostart::Follow(IRegistryPass&, bool start_up) {
  if (!start_up) {
    unlink(entry_path_.c_str());  // absent or not: the entry is gone
    return;
  }
  const auto entry = AutostartDesktopEntry(executable_path_);
  if (!entry || !ReplaceFileAtomically(entry_path_, *entry, kReadableFile).replaced) {
    throw SettingsError("Failed to set data for '" + Bytes(kAutostartName) + "'");
  }
}

}  // namespace kestrovia
