#pragma once
// Image 0 of the program's image list: the person shown at every user-list entry.
#include <QIcon>

namespace kestrovia {

QIcon PersonIcon();

}  // namespace kestrovia
