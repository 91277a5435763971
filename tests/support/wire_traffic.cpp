#include "support/wire_traffic.h"

#include <array>
#include <string>
#include <string_view>

#include "protocol/codec.h"

namespace kestrovia::testing {
namespace {

// Each language's letters in Windows-1250, plain and accented; the Croatian
// ones hold "đ" (0xF0) and "Đ" (0xD0).
constexpr std::array<std::string_view, 5> kLetters = {
    // Czech: á č ď é ě í ň ó ř š ť ú ů ý ž, Č Ř Š Ž
    "abcdeghijklmnoprstuvyz\xE1\xE8\xEF\xE9\xEC\xED\xF2\xF3\xF8\x9A\x9D\xFA\xF9\xFD\x9E\xC8\xD8\x8A\x8E",
    // Slovak: ä ľ ĺ ô ŕ á č ď é í ň ó š ť ú ý ž
    "abcdehijklmnoprstuvyz\xE4\xBE\xE5\xF4\xE0\xE1\xE8\xEF\xE9\xED\xF2\xF3\x9A\x9D\xFA\xFD\x9E",
    // Polish: ą ć ę ł ń ó ś ź ż, Ł Ś
    "abcdeghijklmnoprstuwyz\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF\xA3\x8C",
    // Hungarian: á é í ó ö ő ú ü ű
    "abcdefghijklmnoprstuvyz\xE1\xE9\xED\xF3\xF6\xF5\xFA\xFC\xFB",
    // Croatian: č ć đ š ž, Đ Č
    "abcdeghijklmnoprstuvz\xE8\xE6\xF0\xF0\x9A\x9E\xD0\xC8",
};

// Words that Croatian writes with "đ" where it counts: at a word's start,
// inside it and at its end.
constexpr std::array<std::string_view, 6> kDWords = {"\xF0uro",
                                                     "me\xF0u",
                                                     "ro\xF0"
                                                     "endan",
                                                     "\xD0ur\xF0"
                                                     "a",
                                                     "\xF0",
                                                     "Ma\xF0"};

constexpr char kDj = static_cast<char>(0xF0);
constexpr char kEuro = static_cast<char>(0x80);

struct Maker {
  ByteSource& source;
  const TrafficOptions& options;

  char Letter(std::size_t language) {
    const std::string_view letters = kLetters[language];
    return letters[source.Below(letters.size())];
  }

  Bytes Word(std::size_t language) {
    if (source.OneIn(6)) return Bytes(kDWords[source.Below(kDWords.size())]);
    Bytes word;
    const std::size_t length = 1 + source.Below(9);
    for (std::size_t i = 0; i < length; ++i) word.push_back(Letter(language));
    return word;
  }

  // Anything but a bar: words, blanks, "$", digits, the euro sign, and now
  // and then the words a server's messages start with.
  Bytes Text() {
    const std::size_t language = source.Below(kLetters.size());
    const std::size_t budget = source.OneIn(16) ? options.max_text_bytes : 1 + source.Below(80);
    Bytes text;
    if (source.OneIn(8)) text.push_back(source.OneIn(2) ? kDj : kEuro);
    while (text.size() < budget) {
      switch (source.Below(12)) {
        case 0:
          text += " 5 ";
          text.push_back(kEuro);
          break;
        case 1:
          text += "$";
          break;
        case 2:
          text += source.OneIn(2) ? "CallUp:" : "identification";
          break;
        case 3:
          text.push_back(kDj);
          break;
        default:
          text += Word(language);
          text += source.OneIn(5) ? ", " : " ";
      }
    }
    if (source.OneIn(4)) text.push_back(source.OneIn(2) ? kDj : kEuro);
    return text;
  }

  Bytes Color() {
    switch (source.Below(6)) {
      case 0:
        return "0";
      case 1:
        return "-1";
      case 2:
        return "8421504";
      case 3:
        return " 12";
      case 4:
        return "0xFF";
      default: {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | source.Next();
        return std::to_string(static_cast<std::int32_t>(value));
      }
    }
  }

  // A nick of letters; `avoid` are bytes it may not hold.
  Bytes Nick(std::string_view avoid, bool may_be_empty) {
    const std::size_t language = source.Below(kLetters.size());
    Bytes nick;
    if (!may_be_empty || !source.OneIn(12)) nick = Word(language);
    if (source.OneIn(3)) nick += Word(language);
    // Where the bytes may be read two ways, now and then the words a
    // server's messages start with, at the nick's start or end.
    if (!options.unambiguous && source.OneIn(10)) {
      constexpr std::array<std::string_view, 4> kMessageWords = {"identification", "identificationidentification",
                                                                 "CallUp:", "CallUp:b"};
      const Bytes word(kMessageWords[source.Below(kMessageWords.size())]);
      nick = source.OneIn(2) ? word + nick : nick + word;
    }
    if (source.OneIn(6) && avoid.find(kEuro) == std::string_view::npos) nick.push_back(kEuro);
    Bytes clean;
    for (const char c : nick) {
      if (avoid.find(c) == std::string_view::npos) clean.push_back(c);
    }
    return clean;
  }

  Bytes Frame() {
    Bytes frame(1, kFrameBar);
    frame += Color();
    frame += "$";
    frame += Nick("|$", true);
    frame += "$";
    frame += Text();
    frame += "|";
    return frame;
  }

  // `after_call_up`: right after a call-up, where (unambiguous) the first
  // nick holds no 0xF0, which could be read as the call-up's instead.
  Bytes UserList(bool after_call_up) {
    std::size_t count = 1 + source.Below(6);
    if (source.OneIn(8)) count = 1 + source.Below(options.max_list_nicks);
    if (source.OneIn(20)) count = 0;
    Bytes list(1, kUserListMark);
    for (std::size_t i = 0; i < count; ++i) {
      const bool plain = options.unambiguous && after_call_up && i == 0;
      Bytes nick = Nick(plain ? std::string_view("|\x80\xF0", 3) : std::string_view("|\x80", 2), true);
      if (!plain && source.OneIn(5)) nick.insert(nick.begin(), kDj);  // "đuro"
      // Two 0xF0 at a nick's start read as a list's close and a new list.
      if (options.unambiguous && nick.size() > 1 && nick[0] == kDj && nick[1] == kDj) nick[1] = 'd';
      list += nick;
      list.push_back(kNickEnd);
    }
    list.push_back(kUserListMark);
    return list;
  }

  Bytes CallUp() {
    const std::string_view avoid = options.unambiguous ? std::string_view("|\xF0\x80", 3) : std::string_view("|");
    Bytes nick = Nick(avoid, true);
    if (!options.unambiguous && source.OneIn(5)) nick.insert(nick.begin(), kDj);
    Bytes call_up(kCallUpPrefix);
    call_up += nick;
    return call_up;
  }
};

}  // namespace

std::size_t ByteSource::Below(std::size_t n) {
  std::size_t value = Next();
  if (n > 256) value = (value << 8) | Next();
  if (n > 65536) value = (value << 8) | Next();
  return value % n;
}

std::vector<Bytes> MakeTraffic(ByteSource& source, std::size_t count, const TrafficOptions& options) {
  Maker maker{source, options};
  std::vector<std::size_t> kinds(count);
  for (auto& kind : kinds) kind = source.Below(10);
  const auto call_up = [](std::size_t kind) { return kind == 2 || kind == 3; };
  // A request right after a call-up reads as a word of its nick.
  for (std::size_t i = 1; options.unambiguous && i < count; ++i) {
    if (kinds[i] == 9 && call_up(kinds[i - 1])) kinds[i] = 4;
  }
  std::vector<Bytes> messages;
  messages.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    switch (kinds[i]) {
      case 0:
      case 1:
        messages.push_back(maker.UserList(i > 0 && call_up(kinds[i - 1])));
        break;
      case 2:
      case 3:
        messages.push_back(maker.CallUp());
        break;
      case 9:
        messages.emplace_back(kIdentificationWord);
        break;
      default:
        messages.push_back(maker.Frame());
    }
  }
  return messages;
}

Bytes Join(const std::vector<Bytes>& parts) {
  std::size_t size = 0;
  for (const Bytes& part : parts) size += part.size();
  Bytes all;
  all.reserve(size);
  for (const Bytes& part : parts) all += part;
  return all;
}

}  // namespace kestrovia::testing
