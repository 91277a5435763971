/*
 * Creates the compact view behind the interface the main window uses.
 */
#include "log/chat_log_factory.h"

#include "log/compact_log_view.h"

namespace kestrovia {

IChatLogView* CreateChatLogView(QWidget* parent) { return new CompactLogView(parent); }

}  // namespace kestrovia
