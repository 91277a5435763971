#pragma once
// The program's two windows put together as the entry does it, and what the
// tests read of them: the log's lines and the user list.
#include <QAbstractItemModel>
#include <QListView>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>

#include "Umain.h"
#include "Uoptions.h"
#include "log/chat_log_view.h"
#include "qt_tcp_client.h"
#include "support/memory_settings.h"
#include "support/one_client_server.h"
#include "support/wait.h"

namespace kestrovia::testing {

// The two windows with a store in memory and a real TCP client. The
// settings dialog exists only after the main window's creation has finished.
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

// The preamble of most window cases: a server, the program started with
// settings stored for it, and, after Connect(), the connection made.
//   ConnectedProgram connected("anna");
//   QVERIFY(connected.Connect());
//   auto& [server, program] = connected;
struct ConnectedProgram {
  explicit ConnectedProgram(Bytes nick = "anna") : program(StoredFor(server, std::move(nick))) {}
  // The server takes the program's connection and the program sees it made.
  bool Connect() {
    return server.Accept() && WaitFor([this] { return program.client->State() == csConnected; });
  }

  OneClientServer server;
  Program program;
};

// The user list's entries, in order.
inline QStringList UserListOf(const Program& program) {
  QStringList entries;
  const QAbstractItemModel* model = program.Find<QListView>("ListView1")->model();
  entries.reserve(model->rowCount());
  for (int row = 0; row < model->rowCount(); ++row) entries << model->index(row, 0).data().toString();
  return entries;
}

inline const IChatLogView& LogOf(const Program& program) { return program.form1->ChatLog(); }

inline QString LastLogLine(const Program& program) {
  const IChatLogView& log = LogOf(program);
  return log.LineCount() == 0 ? QString() : log.LineText(log.LineCount() - 1);
}

inline QStringList LogLines(const Program& program) {
  QStringList lines;
  const IChatLogView& log = LogOf(program);
  for (qsizetype i = 0; i < log.LineCount(); ++i) lines << log.LineText(i);
  return lines;
}

}  // namespace kestrovia::testing
