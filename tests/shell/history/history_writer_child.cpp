// A program's history on its own, for the tests of several programs that
// share one data folder:
//   history_writer_child FOLDER ADDRESS PORT MAX_BYTES
// keeps the server's history as the main window does, prints "shown TEXT"
// for each line the log showed at the start and then "writes PATH", and
// records each line of its input as a line of the log. At the end of its
// input it ends as the program does, writing what it was handed.
#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "history/session_history.h"
#include "log/chat_log_factory.h"

using namespace kestrovia;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: history_writer_child FOLDER ADDRESS PORT MAX_BYTES\n");
    return 2;
  }
  QWidget window;
  IChatLogView* log = CreateChatLogView(&window);
  SessionHistory history(*log, QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                         std::atoi(argv[3]), std::atoll(argv[4]));
  for (qsizetype i = 0; i < log->LineCount(); ++i) std::printf("shown %s\n", log->LineText(i).toUtf8().constData());
  std::printf("writes %s\n", history.Path().toUtf8().constData());
  std::fflush(stdout);

  std::thread input([&] {
    for (std::string line; std::getline(std::cin, line);) {
      const QString text = QString::fromStdString(line);
      QMetaObject::invokeMethod(&app, [&history, text] { history.Record(text, QColor(0x20, 0x40, 0x60)); });
    }
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  const int status = app.exec();
  input.join();
  return status;
}
