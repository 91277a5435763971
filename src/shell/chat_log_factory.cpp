/*
 * Creates the chat log as a CompactLogView, returned through its interface.
 */
#include "chat_log_factory.h"

#include "compact_log_view.h"

namespace kestrovia {

IChatLogView* CreateChatLogView(QWidget* parent) { return new CompactLogView(parent); }

}  // namespace kestrovia
