#include "server/nick_policy.h"

#include <array>
#include <string>
#include <string_view>

#include "protocol/codec.h"
#include "protocol/cp1250.h"

namespace kestrovia::server {
namespace {

constexpr unsigned char kNoBreakSpace = 0xA0;
constexpr unsigned char kSoftHyphen = 0xAD;

bool PrintsAsNothing(unsigned char byte) {
  // The code page's five undefined bytes come out as C1 controls.
  const char16_t c = Cp1250ToUnicode(byte);
  return byte == kSoftHyphen || (c >= 0x80 && c < 0xA0);
}

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Marks so small that a nick of them alone reads as no nick beside the
// server's empty one: the code page's spacing accents (¸ ˙ · ´ ¨ ˝ ˇ ˘ ˛ `),
// dots, commas, apostrophes and spaces.
bool LooksBlank(BytesView nick) {
  static constexpr std::string_view kFaint = " .,'`\xB8\xFF\xB7\xB4\xA8\xBD\xA1\xA2\xB2";
  return nick.find_first_not_of(kFaint) == BytesView::npos;
}

char16_t LowerCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  // Latin Extended-A: upper and lower case side by side, the upper one
  // first; from U+0139 to U+0148 and from U+0179 on, the lower one at odd
  // places is shifted by one.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return static_cast<char16_t>(c | 1);
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
  return c;
}

std::array<char, 256> MakeFoldTable() {
  std::array<char, 256> table{};
  for (std::size_t b = 0; b < 256; ++b) {
    const char16_t lower = LowerCase(Cp1250ToUnicode(static_cast<unsigned char>(b)));
    const char folded = UnicodeToCp1250(lower);
    // A letter whose lower case the code page lacks stays as it is.
    table[b] = folded == '?' && lower != u'?' ? static_cast<char>(b) : folded;
  }
  return table;
}

void TrimTrailingSpaces(Bytes& nick) {
  while (!nick.empty() && nick.back() == ' ') nick.pop_back();
}

// Where a number in parentheses at the end of `nick` starts, with the
// spaces before it: the server's numbering " (2)" and whatever reads like
// it ("(2)", " ( 2 )", " ((02))"); npos when there is none, or nothing
// stands before it.
std::size_t NumberingStart(BytesView nick) {
  std::size_t at = nick.size();
  const auto skip = [&](auto is) {
    std::size_t skipped = 0;
    for (; at > 0 && is(nick[at - 1]); --at) ++skipped;
    return skipped;
  };
  const auto space = [](char c) { return c == ' '; };
  skip(space);
  if (at == 0 || nick[at - 1] != ')') return Bytes::npos;
  skip([](char c) { return c == ')' || c == ' '; });
  if (skip([](char c) { return c >= '0' && c <= '9'; }) == 0) return Bytes::npos;
  skip(space);
  if (at == 0 || nick[at - 1] != '(') return Bytes::npos;
  skip([](char c) { return c == '(' || c == ' '; });
  return at == 0 ? Bytes::npos : at;
}

// "anna (2)", "anna(2)", "anna ( 2 ) (3)" -> "anna": the server's own
// numbering, or one that looks like it, cannot be claimed.
Bytes WithoutNumbering(Bytes nick) {
  for (auto at = NumberingStart(nick); at != Bytes::npos; at = NumberingStart(nick)) nick.resize(at);
  return nick;
}

Bytes Numbered(BytesView base, unsigned n, std::size_t max_bytes) {
  const Bytes suffix = " (" + std::to_string(n) + ")";
  const std::size_t room = max_bytes > suffix.size() ? max_bytes - suffix.size() : 0;
  Bytes cut(base.substr(0, room));
  TrimTrailingSpaces(cut);
  return cut + suffix;
}

}  // namespace

Bytes VisibleForm(BytesView nick, std::size_t max_bytes) {
  Bytes out;
  out.reserve(std::min(nick.size(), max_bytes));
  for (const char c : nick) {
    const auto byte = static_cast<unsigned char>(c);
    if (PrintsAsNothing(byte)) continue;
    char shown = c;
    if (byte == kNoBreakSpace) shown = ' ';
    if (IsControl(byte) || c == kFieldSeparator || c == kFrameBar || c == kNickEnd) shown = '?';
    if (shown == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(shown);
    if (out.size() > max_bytes) break;
  }
  if (out.size() > max_bytes) out.resize(max_bytes);
  TrimTrailingSpaces(out);
  // What a user list cannot carry whole is replaced, so that the list,
  // relayed lines and call-ups agree.
  out = NickForUserList(out);
  for (auto at = out.find(kCallUpPrefix); at != Bytes::npos; at = out.find(kCallUpPrefix, at)) {
    out[at + kCallUpPrefix.size() - 1] = '?';
  }
  return out;
}

Bytes LookalikeKey(BytesView visible) {
  static const std::array<char, 256> kFold = MakeFoldTable();
  Bytes key(visible);
  for (char& c : key) c = kFold[static_cast<unsigned char>(c)];
  return key;
}

bool IsReservedNick(BytesView visible) {
  Bytes key = LookalikeKey(visible);
  std::erase(key, ' ');
  return key == kIdentificationWord;
}

NickChoice ChooseNick(BytesView claimed, std::size_t max_bytes, const std::function<bool(BytesView key)>& taken) {
  NickChoice choice;
  choice.claimed = WithoutNumbering(VisibleForm(claimed, max_bytes));
  if (LooksBlank(choice.claimed)) choice.claimed.clear();
  Bytes base = choice.claimed.empty() ? Bytes(kNamelessNick) : choice.claimed;
  const bool reserved = IsReservedNick(base);
  if (!reserved && !taken(LookalikeKey(base))) {
    choice.shown = base;
    choice.why = base == claimed ? NickChoice::Why::kAsClaimed : NickChoice::Why::kNotUsable;
    return choice;
  }
  choice.why = reserved || choice.claimed.empty() ? NickChoice::Why::kNotUsable : NickChoice::Why::kTaken;
  for (unsigned n = 2;; ++n) {
    choice.shown = Numbered(base, n, max_bytes);
    if (!taken(LookalikeKey(choice.shown))) return choice;
  }
}

Bytes ServerLine(BytesView text) { return BuildChatFrame(kServerColor, "", text); }

Bytes NickChangedNotice(const NickChoice& choice) {
  Bytes text;
  if (choice.why == NickChoice::Why::kTaken) {
    text = EncodeCp1250(u"Přezdívku ") + choice.claimed + EncodeCp1250(u" už používá někdo jiný");
  } else {
    text = EncodeCp1250(u"Přezdívku nelze použít, jak je");
  }
  text += EncodeCp1250(u"; ostatní vás vidí jako ") + choice.shown + ".";
  return ServerLine(text);
}

}  // namespace kestrovia::server
