#include "server/nick_policy.h"

#include <algorithm>
#include <string>

#include "protocol/codec.h"
#include "protocol/cp1250.h"

namespace kestrovia::server {

Bytes CleanNick(BytesView claimed, std::size_t max_bytes) {
  // What a user list cannot carry whole is replaced, so that the list,
  // relayed lines and call-ups agree.
  Bytes nick = NickForUserList(claimed.substr(0, max_bytes));
  std::replace_if(
      nick.begin(), nick.end(),
      [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F || c == kFieldSeparator || c == kFrameBar;
      },
      '?');
  for (auto at = nick.find(kCallUpPrefix); at != Bytes::npos; at = nick.find(kCallUpPrefix, at)) {
    nick[at + kCallUpPrefix.size() - 1] = '?';
  }
  return nick;
}

bool IsReservedNick(BytesView nick) { return nick == kIdentificationWord; }

Bytes UniqueNick(BytesView clean, std::size_t max_bytes, const std::function<bool(BytesView)>& taken) {
  if (!IsReservedNick(clean) && !taken(clean)) return Bytes(clean);
  for (unsigned n = 2;; ++n) {
    const Bytes suffix = " (" + std::to_string(n) + ")";
    const std::size_t room = max_bytes > suffix.size() ? max_bytes - suffix.size() : 0;
    Bytes candidate = Bytes(clean.substr(0, room)) + suffix;
    if (!taken(candidate)) return candidate;
  }
}

Bytes NickChangedNotice(BytesView claimed, BytesView shown, bool was_taken) {
  Bytes text;
  if (was_taken) {
    text = EncodeCp1250(u"Přezdívku ") + Bytes(claimed) + EncodeCp1250(u" už používá někdo jiný");
  } else {
    text = EncodeCp1250(u"Přezdívku nelze použít, jak je");
  }
  text += EncodeCp1250(u"; ostatní vás vidí jako ") + Bytes(shown) + ".";
  return BuildChatFrame(kServerColor, "", text);
}

}  // namespace kestrovia::server
