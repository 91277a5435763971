#include <ctime>
#include <cwchar>

#include "connection/local_time_text.h"
#include "connection/locale_text_posix.h"
#include "protocol/cp1250.h"

namespace kestrovia {

Bytes LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[128];
  const std::size_t length = std::strftime(text, sizeof text, "%X", &local);
  return LocaleTextToCp1250(std::string_view(text, length));
}

Bytes LocaleTextToCp1250(std::string_view text) {
  Bytes out;
  out.reserve(text.size());
  std::mbstate_t state{};
  while (!text.empty()) {
    wchar_t c = 0;
    const std::size_t used = std::mbrtowc(&c, text.data(), text.size(), &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      // Not the locale's encoding after all: that byte is no character.
      out.push_back('?');
      text.remove_prefix(1);
      state = {};
      continue;
    }
    out.push_back(UnicodeToCp1250(static_cast<char32_t>(c)));
    text.remove_prefix(used == 0 ? 1 : used);
  }
  return out;
}

}  // namespace kestrovia
