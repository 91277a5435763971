#pragma once
// Which log view the main window uses: chosen here and nowhere else.
#include "log/chat_log_view.h"

namespace kestrovia {

// The view's widget is a child of `parent`; the view goes away with it.
IChatLogView* CreateChatLogView(QWidget* parent);

}  // namespace kestrovia
