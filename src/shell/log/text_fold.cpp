#include "log/text_fold.h"

#include <QChar>

#include "protocol/cp1250.h"

namespace kestrovia {
namespace {

// U+00C0 to U+017F folded, in code point order.
constexpr char16_t kLatinFolds[] =
    u"aaaaaaæceeeeiiiiðnooooo×ouuuuyþß"  // U+00C0
    u"aaaaaaæceeeeiiiiðnooooo÷ouuuuyþy"  // U+00E0
    u"aaaaaaccccccccdddd"                // U+0100 Ā to đ
    u"eeeeeeeeee"                        // Ē to ě
    u"gggggggghhhh"                      // Ĝ to ħ
    u"iiiiiiiiiiĳĳjjkkĸ"                 // Ĩ to ĸ
    u"llllllllll"                        // Ĺ to ł
    u"nnnnnnŉŋŋ"                         // Ń to ŋ
    u"ooooooœœ"                          // Ō to œ
    u"rrrrrr"                            // Ŕ to ř
    u"ssssssss"                          // Ś to š
    u"tttttt"                            // Ţ to ŧ
    u"uuuuuuuuuuuu"                      // Ũ to ų
    u"wwyyyzzzzzzs";                     // Ŵ to ſ
constexpr char16_t kLatinFirst = 0xC0;
constexpr char16_t kLatinEnd = 0x180;
static_assert(std::size(kLatinFolds) - 1 == kLatinEnd - kLatinFirst);

std::array<unsigned char, 256> MakeByteFolds() {
  const auto& table = Cp1250Table();
  std::array<unsigned char, 256> folds{};
  for (int b = 0; b < 256; ++b) {
    const char16_t folded = FoldChar(table[b]);
    folds[b] = static_cast<unsigned char>(b);
    for (int c = 0; c < 256; ++c) {
      if (table[c] == folded) {
        folds[b] = static_cast<unsigned char>(c);
        break;
      }
    }
  }
  return folds;
}

// The code page's typographic quotes and dashes, and its no-break space,
// as one types them on a plain keyboard.
char16_t FoldPunctuation(char16_t unit) {
  switch (unit) {
    case 0x00A0:
      return u' ';
    case 0x2013:  // en dash
    case 0x2014:  // em dash
      return u'-';
    case 0x2018:
    case 0x2019:
    case 0x201A:
      return u'\'';
    case 0x201C:
    case 0x201D:
    case 0x201E:
      return u'"';
    default:
      return unit;
  }
}

}  // namespace

char16_t FoldChar(char16_t unit) {
  unit = FoldPunctuation(unit);
  if (unit >= kLatinEnd) {
    if (QChar::isSurrogate(unit)) return unit;
    // Lowered first: some (the Kelvin and Angstrom signs) lower to a Latin letter.
    const char32_t lower = QChar::toLower(static_cast<char32_t>(unit));
    if (lower > 0xFFFF) return unit;
    unit = static_cast<char16_t>(lower);
    if (unit >= kLatinEnd) return unit;
  }
  if (unit >= kLatinFirst) return kLatinFolds[unit - kLatinFirst];
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 0x20) : unit;
}

QString FoldText(QStringView text) {
  QString folded(text.size(), Qt::Uninitialized);
  QChar* out = folded.data();
  for (qsizetype i = 0; i < text.size(); ++i) out[i] = QChar(FoldChar(text[i].unicode()));
  return folded;
}

const std::array<unsigned char, 256>& FoldedCp1250Bytes() {
  static const std::array<unsigned char, 256> folds = MakeByteFolds();
  return folds;
}

}  // namespace kestrovia
