#pragma once
// What the chat connection needs of the main window.
#include <cstdint>
#include <vector>

#include "protocol/bytes.h"

namespace kestrovia {

class IChatWindow {
 public:
  virtual ~IChatWindow() = default;
  // Appends one line to the chat log in a COLORREF colour (0x00BBGGRR).
  virtual void AddLogLine(BytesView text, std::int32_t color) = 0;
  virtual void ClearUserList() = 0;
  // Empties the user list, then adds one entry per nick in order.
  virtual void ReplaceUserList(std::vector<Bytes> nicks) = 0;
  virtual Bytes InputLine() const = 0;
  virtual void ClearInputLine() = 0;
  // After a chat line was shown: sound, tray image, balloon.
  virtual void NotifyChatLine(BytesView nick, BytesView text) = 0;
  // After a call-up notice was shown: bring the window to the front.
  virtual void AttractAttention() = 0;
};

}  // namespace kestrovia
