#pragma once
// Text that stays readable on a highlight: a line's colour where it stands
// out enough from the highlight (a muted line from an earlier session, a
// pale colour a user chose, may not), black or white otherwise.
#include <QColor>

namespace kestrovia {

// The contrast ratio of two colours, 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

// `color` when its contrast to `background` is at least 4.5:1, else black
// or white, whichever stands out more.
QColor ReadableOn(const QColor& color, const QColor& background);

}  // namespace kestrovia
