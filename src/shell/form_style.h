#pragma once
// What both windows share of their look and their keys.
#include <QFont>

class QKeyEvent;

namespace kestrovia {

// "MS Sans Serif" at 8 points where it exists, otherwise the desktop's
// sans-serif face at the same size.
QFont FormFont();

// The key that types a carriage return: Return or Enter, with Shift at most.
bool IsEnterKey(const QKeyEvent& event);

}  // namespace kestrovia
