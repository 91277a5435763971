/*
 * Linearises the sRGB channels into a luminance, turns two luminances into a ratio, and uses that
 * ratio both to accept a colour and to choose its replacement.
 */
#include "log/text_contrast.h"

#include <algorithm>
#include <cmath>

namespace kestrovia {
namespace {

// The luminance a display gives a colour of the sRGB space.
double Luminance(const QColor& color) {
  const auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(color.red()) + 0.7152 * linear(color.green()) + 0.0722 * linear(color.blue());
}

constexpr double kReadable = 4.5;

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  // Max over min makes the argument order irrelevant; white and black give 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& color, const QColor& background) {
  if (ContrastRatio(color, background) >= kReadable) return color;
  const QColor black(0, 0, 0), white(255, 255, 255);
  // One of the two reaches 4.5 on any background: at worst, luminance near 0.179, both give about
  // 4.58.
  return ContrastRatio(black, background) >= ContrastRatio(white, background) ? black : white;
}

}  // namespace kestrovia
