#include "chat_log_factory.h"

#include "plain_text_chat_log.h"

namespace kestrovia {

IChatLogView* CreateChatLogView(QWidget* parent) { return new PlainTextChatLog(parent); }

}  // namespace kestrovia
