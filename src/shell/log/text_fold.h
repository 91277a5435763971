#pragma once
// Folding text for a search that ignores case and the diacritics of Czech,
// Slovak and the other languages of Windows-1250: "Č", "č" and "c" are one
// letter to it. One UTF-16 unit folds to one, so a match in folded text is
// a match at the same offsets in the text as shown.
#include <QString>
#include <QStringView>
#include <array>

namespace kestrovia {

// The unit folded: lower case, with the accents of the Latin letters up to
// U+017F taken off ("ł" and "đ" too); the code page's typographic quotes
// and dashes and its no-break space as their ASCII forms; letters with no
// base letter ("ß", "æ") and everything else only lowered; surrogates as
// they are.
char16_t FoldChar(char16_t unit);

QString FoldText(QStringView text);

// FoldChar over Windows-1250 bytes: the byte of each byte's folded
// character (every character the code page has folds to one it has).
const std::array<unsigned char, 256>& FoldedCp1250Bytes();

}  // namespace kestrovia
