#pragma once
// What the window tests share: a settings store that keeps its records in
// memory, a chat server on 127.0.0.1 with a system-chosen port, the program's
// two windows put together as the entry does it, and a watcher that answers
// modal boxes as they appear.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Umain.h"
#include "Uoptions.h"
#include "qt_tcp_client.h"
#include "settings/settings_store.h"

namespace kestrovia::testing {

// Polls `done` while the event loop runs, for at most `ms` milliseconds.
template <class Done>
bool WaitFor(Done done, int ms = 10000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(5);
  }
  return true;
}

struct Placement {
  std::int32_t top = 0, left = 0, height = 0, width = 0;
  bool maximized = false;
  bool operator==(const Placement&) const = default;
};

// What the store holds and what happened to it; shared with the test after
// the store itself has gone to the window.
struct StoreRecord {
  std::optional<TOptions> stored;  // nothing: a first start
  Placement stored_placement{100, 50, 300, 400, false};
  std::optional<std::string> load_error;  // thrown after the placement was applied
  int failing_saves = 0;                   // this many saves fail before one succeeds
  int save_attempts = 0;
  std::vector<TOptions> saved;
  std::vector<Placement> saved_placements;
};

class MemorySettingsStore : public ISettingsStore {
 public:
  explicit MemorySettingsStore(std::shared_ptr<StoreRecord> record) : record_(std::move(record)) {}

  bool LoadSettings(IWindowPlacement& window, TOptions& options) override {
    if (!record_->stored) return false;
    const Placement& p = record_->stored_placement;
    window.SetTop(p.top);
    window.SetLeft(p.left);
    window.SetHeight(p.height);
    window.SetWidth(p.width);
    window.SetMaximized(p.maximized);
    if (record_->load_error) throw SettingsError(*record_->load_error);
    options = *record_->stored;
    return true;
  }

  void SaveSettings(const IWindowPlacement& window, const TOptions& options) override {
    ++record_->save_attempts;
    if (record_->failing_saves > 0) {
      --record_->failing_saves;
      throw SettingsError("Failed to set data for 'Top'");
    }
    record_->saved.push_back(options);
    record_->saved_placements.push_back(
        {window.Top(), window.Left(), window.Height(), window.Width(), window.IsMaximized()});
  }

 private:
  std::shared_ptr<StoreRecord> record_;
};

// A chat server with one client at a time.
class ChatServer {
 public:
  ChatServer() { listening_ = server_.listen(QHostAddress::LocalHost, 0); }
  bool Listening() const { return listening_; }
  quint16 Port() const { return server_.serverPort(); }

  // Takes the next connection; what the client sends from then on is in Received().
  bool Accept() {
    if (!WaitFor([this] { return server_.hasPendingConnections(); })) return false;
    peer_ = server_.nextPendingConnection();
    received_.clear();
    QObject::connect(peer_, &QTcpSocket::readyRead, peer_, [this, peer = peer_] {
      if (peer == peer_) received_ += peer->readAll();
    });
    return true;
  }
  bool HasPendingConnection() { return server_.hasPendingConnections(); }
  QTcpSocket* Peer() const { return peer_; }
  const QByteArray& Received() const { return received_; }
  void Send(const QByteArray& bytes) {
    peer_->write(bytes);
    peer_->flush();
  }

 private:
  QTcpServer server_;
  bool listening_ = false;
  QPointer<QTcpSocket> peer_;
  QByteArray received_;
};

// The two windows as the entry creates them, with a store in memory and a
// real TCP client. The settings dialog exists only after the main window's
// creation has finished.
struct Program {
  explicit Program(std::shared_ptr<StoreRecord> record = std::make_shared<StoreRecord>())
      : Program(std::make_unique<MemorySettingsStore>(record)) {
    store = std::move(record);
  }
  explicit Program(std::unique_ptr<ISettingsStore> settings) {
    auto tcp = std::make_unique<QtTcpClient>();
    client = tcp.get();
    form1 = std::make_unique<TForm1>(std::move(settings), std::move(tcp));
    form2 = std::make_unique<TForm2>(*form1);
    form1->SetSettingsDialog(form2.get());
  }
  ~Program() {
    form1->SetSettingsDialog(nullptr);
    form2.reset();
  }

  template <class T>
  T* Find(const char* name) const {
    if (auto* found = form1->findChild<T*>(QLatin1String(name))) return found;
    return form2->findChild<T*>(QLatin1String(name));
  }

  std::shared_ptr<StoreRecord> store;  // with a store in memory only
  QtTcpClient* client;
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm2> form2;
};

// Stored settings that connect to `server`.
inline std::shared_ptr<StoreRecord> StoredFor(const ChatServer& server, Bytes nick = "anna") {
  auto record = std::make_shared<StoreRecord>();
  TOptions options;
  options.Nick = std::move(nick);
  options.Address = "127.0.0.1";
  options.Port = server.Port();
  options.Color = 0x00FF00;
  record->stored = options;
  return record;
}

// Answers every modal box as soon as it shows, and remembers what it showed.
class ModalBoxes {
 public:
  struct Seen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::StandardButtons buttons;
  };
  using Answer = std::function<void(QDialog&)>;

  static void Close(QDialog& box) { box.reject(); }

  explicit ModalBoxes(Answer answer = Close) : answer_(std::move(answer)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] { Look(); });
    poll_.start(10);
  }

  const std::vector<Seen>& SeenBoxes() const { return seen_; }

 private:
  void Look() {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    Seen seen{box->windowTitle(), {}, QMessageBox::NoIcon, Qt::AutoText, {}};
    if (auto* message = qobject_cast<QMessageBox*>(box)) {
      seen.text = message->text();
      seen.icon = message->icon();
      seen.format = message->textFormat();
      seen.buttons = message->standardButtons();
    }
    seen_.push_back(seen);
    answer_(*box);
  }

  Answer answer_;
  QTimer poll_;
  std::vector<Seen> seen_;
};

}  // namespace kestrovia::testing
