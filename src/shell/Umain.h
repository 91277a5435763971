#pragma once
// The main window TForm1: the chat log, the input line with its send button,
// the users present and the menu bar. Its creation loads the settings and
// opens the connection; its close saves them and ends the program. The
// handlers are thin: what they do with the connection is ChatConnection's,
// what is stored and how is the ISettingsStore's.
#include <QMainWindow>
#include <cstdint>
#include <memory>

#include "connection/chat_connection.h"
#include "log/history_lines.h"
#include "qt_idle_timer.h"
#include "qt_tcp_client.h"
#include "settings/settings_store.h"
#include "window_placement.h"

class QAction;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QTimer;

namespace kestrovia {

class AnchorLayout;
class CertificatePrompt;
class CertificateTrust;
class EncodingGuard;
class IChatLogView;
class LogFindBar;
class SessionEnd;
class SessionHistory;
class TForm2;
class TrayPresence;
class UserListModel;

class TForm1 : public QMainWindow, public IChatWindow {
  Q_OBJECT
 public:
  // FormCreate runs within the construction, before any settings dialog exists.
  TForm1(std::unique_ptr<ISettingsStore> settings, std::unique_ptr<QtTcpClient> client, QWidget* parent = nullptr);
  ~TForm1() override;

  // The settings dialog, created right after this window.
  void SetSettingsDialog(TForm2* dialog) { form2_ = dialog; }
  // Cleared by a start with the start-minimized setting: the program then
  // starts without showing this window.
  bool ShowMainForm() const { return show_main_form_; }
  // The first showing when the message loop starts: shown, or hidden in
  // the tray with the start-minimized setting.
  void ShowAtStart();
  // From FormCreate until FormClose; nullptr before and after.
  TOptions* Options() const { return options_.get(); }
  // The settings dialog has saved into Options(): the nick is announced to
  // the server and shown in the caption.
  void SavedOptionsApplied();
  const IChatLogView& ChatLog() const { return *RichEdit1; }
  // What the designed geometry was multiplied by for the font at hand.
  double DesignScale() const { return design_scale_; }
  TrayPresence& Tray() const { return *tray_; }
  // The server's whole history while it is being kept; nullptr otherwise.
  const IHistoryLines* History() const;
  // Ctrl+F's find bar over the log; where the server's history is given to it.
  LogFindBar* FindBar() const { return find_bar_; }

  void AddLogLine(BytesView text, std::int32_t color) override;
  void ClearUserList() override;
  void ReplaceUserList(std::vector<Bytes> nicks) override;
  Bytes InputLine() const override;
  void ClearInputLine() override;
  void NotifyChatLine(BytesView nick, BytesView text) override;
  void AttractAttention() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class TcpEvents;

  void CreateControls();
  void CreateMenus();

  void FormCreate();
  void FormClose();
  bool Edit1KeyPress(const QKeyEvent& key);
  void Button1Click();
  // The input line goes out unless it holds what Windows-1250 cannot carry.
  void SendTypedLine();
  void Konec1Click();
  void Konec2Click();
  void Nastaven1Click();
  void About1Click();
  void Timer1Timer();
  void Vzva1Click();
  void Pipojit1Click();
  void Odpojit1Click();
  void fndTCPClient1StateChange(TTCPClientState old_state, TTCPClientState new_state);
  void fndTCPClient1DataAvailable();
  // The TLS client's word on a certificate or a handshake.
  void ConnectTlsEvents();
  void UseTlsWhenAsked();

  std::unique_ptr<ISettingsStore> settings_;
  WindowPlacement placement_{*this};
  SessionEnd* session_end_;
  // The tray icon with its menu and the notification sound; built first,
  // so that the icon is there for the window's whole life.
  TrayPresence* tray_;

  IChatLogView* RichEdit1 = nullptr;
  LogFindBar* find_bar_ = nullptr;
  QLineEdit* Edit1 = nullptr;
  // Says, just above the input line, why a line was not sent.
  QLabel* unsendable_ = nullptr;
  EncodingGuard* line_guard_ = nullptr;
  QListView* ListView1 = nullptr;
  QPushButton* Button1 = nullptr;
  UserListModel* users_ = nullptr;
  QMenu* PopupMenu2 = nullptr;
  QTimer* Timer1 = nullptr;
  AnchorLayout* layout_ = nullptr;
  double design_scale_ = 1.0;

  std::unique_ptr<TOptions> options_;
  // From a start with stored settings and the switch on.
  std::unique_ptr<SessionHistory> history_;
  // The certificates trusted for a server, kept beside the settings; used
  // when the TLS switch was on at the start.
  std::unique_ptr<CertificateTrust> certificate_trust_;
  CertificatePrompt* certificate_prompt_ = nullptr;
  QtIdleTimer idle_timer_;
  std::unique_ptr<QtTcpClient> fndTCPClient1;
  ChatConnection connection_;
  std::unique_ptr<TcpEvents> tcp_events_;
  TForm2* form2_ = nullptr;
  bool show_main_form_ = true;
};

}  // namespace kestrovia
