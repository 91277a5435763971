// One program per user and settings location, with the real Orbaltine
// processes on the private X server, session bus and openbox of
// with-desktop.sh, against the real server: a second start with the same
// settings brings the running window to the front and ends, having made no
// connection and saved nothing; other settings run a program of their own;
// a first program that crashed leaves nothing in the way.
#include <signal.h>
#include <sys/stat.h>

#include <QFile>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "support/server_child.h"
#include "support/settings_folder.h"
#include "support/wait.h"

using namespace kestrovia;
using namespace kestrovia::testing;

namespace {

QString Output(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForFinished(kPatienceMs)) return {};
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QList<qulonglong> WindowIds(const QString& text) {
  QList<qulonglong> ids;
  for (const QRegularExpressionMatch& m : QRegularExpression("0x[0-9a-fA-F]+").globalMatch(text))
    ids << m.captured().toULongLong(nullptr, 16);
  return ids;
}

qulonglong ActiveWindow() {
  const QList<qulonglong> ids = WindowIds(Output("xprop", {"-root", "_NET_ACTIVE_WINDOW"}));
  return ids.isEmpty() ? 0 : ids.first();
}

// The windows the window manager manages for process `pid` whose title
// begins with `title`, as it shows them (mapped, not iconified).
QList<qulonglong> ShownWindows(qint64 pid, const QString& title) {
  const QList<qulonglong> managed = WindowIds(Output("xprop", {"-root", "_NET_CLIENT_LIST"}));
  QList<qulonglong> shown;
  for (const QString& id : Output("xdotool", {"search", "--pid", QString::number(pid), "--name", "^" + title})
                               .split('\n', Qt::SkipEmptyParts)) {
    if (!managed.contains(id.toULongLong())) continue;
    if (Output("xprop", {"-id", id, "WM_STATE"}).contains("window state: Normal")) shown << id.toULongLong();
  }
  return shown;
}

// A save replaces the file: a new inode, though the system may hand the
// old number out again after an even count of replacements, and a new
// modification time.
struct FileState {
  QByteArray bytes;
  ino_t inode = 0;
  qint64 modified_ns = 0;
  bool operator==(const FileState&) const = default;
};

FileState SettingsFileState(const QString& folder) {
  const QString path = folder + "/Trimbalex/Chat.reg";
  FileState state;
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) state.bytes = file.readAll();
  struct stat info {};
  if (stat(QFile::encodeName(path).constData(), &info) == 0) {
    state.inode = info.st_ino;
    state.modified_ns = qint64{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
  }
  return state;
}

int Count(const QByteArray& log, const QByteArray& what) { return int(log.count(what)); }

// One user's settings folder and the program processes started with it.
class User {
 public:
  explicit User(const ServerChild& server, Bytes nick, bool start_minimized = false) {
    TOptions options = ServerOptions(std::move(nick), server.Port());
    options.StartMinimized = start_minimized;
    StoreSettings(folder_.path(), options);
  }
  ~User() {
    for (auto& process : processes_) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      if (!process->waitForFinished(kPatienceMs)) process->kill();
      process->waitForFinished(kPatienceMs);
    }
  }
  // `temporary`: no session runtime folder, this temporary folder instead.
  QProcess& Start(const QString& temporary = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", folder_.path());
    if (!temporary.isEmpty()) {
      environment.remove("XDG_RUNTIME_DIR");
      environment.insert("TMPDIR", temporary);
    }
    return Start(environment);
  }
  QProcess& Start(const QProcessEnvironment& environment) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(QStringLiteral(KESTROVIA_PROGRAM_EXE), {});
    process->waitForStarted(kPatienceMs);
    processes_.push_back(std::move(process));
    return *processes_.back();
  }
  QString Folder() const { return folder_.path(); }

 private:
  QTemporaryDir folder_;
  std::vector<std::unique_ptr<QProcess>> processes_;
};

bool Ends(QProcess& process) { return process.waitForFinished(kPatienceMs); }

}  // namespace

class OneProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) QSKIP("needs the X server of with-desktop.sh");
    for (const char* tool : {"xdotool", "xprop"})
      if (QStandardPaths::findExecutable(tool).isEmpty()) QSKIP(qPrintable(QString("'%1' is not installed").arg(tool)));
  }

  // Started minimised on a desktop without a tray: the second start makes
  // the first window shown and active, makes no connection and leaves the
  // settings as they are; the first saves them at its close.
  void secondStartShowsTheRunningWindowAndEnds() {
    ServerChild server;
    QVERIFY(server.Start());
    User anna(server, "anna", true);
    QProcess& first = anna.Start();
    QVERIFY2(server.WaitForLog("as anna\n"), server.Log().constData());
    QTRY_VERIFY_WITH_TIMEOUT(WindowIds(Output("xprop", {"-root", "_NET_CLIENT_LIST"})).size() > 0, kPatienceMs);
    QVERIFY(ShownWindows(first.processId(), "Kestrovia - anna").isEmpty());
    const FileState before = SettingsFileState(anna.Folder());
    // Held open, the file's inode stays taken after a replacement, so that
    // the file system cannot hand its number to a later replacement (each
    // value of a save is one; an even count would come back to it).
    QFile held(anna.Folder() + "/Trimbalex/Chat.reg");
    QVERIFY(held.open(QIODevice::ReadOnly));

    // What is not a request is ignored, and the program goes on answering.
    QLocalSocket stranger;
    QDir runtime(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    const QStringList sockets = runtime.entryList({"kestrovia-*.socket"}, QDir::System);
    QCOMPARE(sockets.size(), 1);
    stranger.connectToServer(runtime.filePath(sockets.first()));
    QVERIFY(stranger.waitForConnected(kPatienceMs));
    stranger.write(QByteArray(200, 'x') + "\nshow\n");
    QVERIFY(stranger.waitForDisconnected(kPatienceMs));

    qulonglong window = 0;
    for (int round = 0; round < 2; ++round) {
      if (window != 0)  // again, from an ordinary minimised window
        QVERIFY(QProcess::execute("xdotool", {"windowminimize", "--sync", QString::number(window)}) == 0);
      QProcess& second = anna.Start();
      QVERIFY(Ends(second));
      QCOMPARE(second.exitStatus(), QProcess::NormalExit);
      QCOMPARE(second.exitCode(), 0);
      QList<qulonglong> shown;
      QVERIFY(WaitFor(
          [&] {
            shown = ShownWindows(first.processId(), "Kestrovia - anna");
            return shown.size() == 1 && ActiveWindow() == shown.first();
          },
          kPatienceMs, 50));
      window = shown.first();
      QCOMPARE(first.state(), QProcess::Running);
      QCOMPARE(SettingsFileState(anna.Folder()), before);
    }
    QCOMPARE(Count(server.Log(), " connect #"), 1);

    // The first program's close (the close box, here its key) saves.
    QVERIFY(QProcess::execute("xdotool", {"key", "alt+F4"}) == 0);
    QVERIFY(Ends(first));
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(!(SettingsFileState(anna.Folder()) == before));
    QCOMPARE(Count(server.Log(), " connect #"), 1);
  }

  // Settings of one's own (XDG_CONFIG_HOME, as the README shows) make a
  // program of one's own.
  void otherSettingsRunTheirOwnProgram() {
    ServerChild server;
    QVERIFY(server.Start());
    User anna(server, "anna"), petr(server, "petr");
    QProcess& first = anna.Start();
    QVERIFY2(server.WaitForLog("as anna\n"), server.Log().constData());
    QProcess& second = petr.Start();
    QVERIFY2(server.WaitForLog("as petr\n"), server.Log().constData());
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(second.state(), QProcess::Running);
    QCOMPARE(Count(server.Log(), " connect #"), 2);
  }

  // A first program killed where it stood (its lock file and socket stay
  // behind) does not keep the next start from running.
  void crashedFirstProgramLeavesTheWayFree() {
    ServerChild server;
    QVERIFY(server.Start());
    User anna(server, "anna");
    QProcess& first = anna.Start();
    QVERIFY2(server.WaitForLog("as anna\n"), server.Log().constData());
    ::kill(pid_t(first.processId()), SIGKILL);
    QVERIFY(Ends(first));
    QProcess& next = anna.Start();
    QTRY_COMPARE_WITH_TIMEOUT(Count(server.Log(), "as anna\n"), 2, kPatienceMs);
    QCOMPARE(next.state(), QProcess::Running);
  }

  // Whatever a lock file beside the settings says when nothing holds it
  // (left by a crash, an older version, a full disk, or naming a process
  // that lives), the next start runs.
  void leftLockFileNeverBlocks_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("\x01\xff\n\n\x80garbage");
    QTest::newRow("a living process") << QByteArray::number(QCoreApplication::applicationPid()) + "\n/nonexistent\n";
    QTest::newRow("process 1 and a socket") << QByteArray("1\n/tmp\n");
    QTest::newRow("an older lock's lines") << QByteArray("1\nOrbaltine\nlocalhost\n");
  }
  void leftLockFileNeverBlocks() {
    QFETCH(QByteArray, content);
    ServerChild server;
    QVERIFY(server.Start());
    User anna(server, "anna");
    QFile lock(anna.Folder() + "/Trimbalex/Chat.reg.lock");
    QVERIFY(lock.open(QIODevice::WriteOnly) && lock.write(content) == content.size());
    lock.close();
    QProcess& first = anna.Start();
    QVERIFY2(server.WaitForLog("as anna\n"), server.Log().constData());
    QCOMPARE(first.state(), QProcess::Running);
  }

  // Starts that differ only in how their environment spells the same
  // settings are one program: the second hands over and ends; other
  // settings are another program. A runtime folder too long for a local
  // socket's path still gives one.
  void environmentsOfTheSameSettingsMakeOneProgram_data() {
    QTest::addColumn<QString>("first_config");
    QTest::addColumn<QString>("second_config");
    QTest::addColumn<QString>("first_runtime");  // "-": unset
    QTest::addColumn<QString>("second_runtime");
    QTest::addColumn<int>("programs");
    const QString same = "=";  // the rig's runtime folder
    QTest::newRow("the same") << "X"
                              << "X" << same << same << 1;
    QTest::newRow("runtime folder set, then unset") << "X"
                                                    << "X" << same << "-" << 1;
    QTest::newRow("runtime folder unset, then set") << "X"
                                                    << "X"
                                                    << "-" << same << 1;
    QTest::newRow("two runtime folders") << "X"
                                         << "X" << same << "other" << 1;
    QTest::newRow("runtime folder too long for a socket") << "X"
                                                          << "X"
                                                          << "long"
                                                          << "long" << 1;
    QTest::newRow("X and X//") << "X"
                               << "X//" << same << same << 1;
    QTest::newRow("X and X/./") << "X"
                                << "X/./" << same << same << 1;
    QTest::newRow("X and X/../X") << "X"
                                  << "X/../X" << same << same << 1;
    QTest::newRow("not made yet: X and X//") << "new"
                                             << "new//" << same << same << 1;
    QTest::newRow("another folder") << "X"
                                    << "Y" << same << same << 2;
  }
  void environmentsOfTheSameSettingsMakeOneProgram() {
    QFETCH(QString, first_config);
    QFETCH(QString, second_config);
    QFETCH(QString, first_runtime);
    QFETCH(QString, second_runtime);
    QFETCH(int, programs);
    ServerChild server;
    QVERIFY(server.Start());
    QTemporaryDir home;
    for (const char* folder : {"X", "Y"}) StoreSettings(home.filePath(folder), ServerOptions("anna", server.Port()));
    // "new" has no settings: it connects to the default server, not this
    // one. A second start keeps asking while the first is not listening yet.
    const QString long_runtime = home.filePath(QString(120, 'r'));
    for (const QString& folder : {home.filePath("other"), long_runtime})
      QVERIFY(QDir().mkpath(folder) &&
              QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    auto environment = [&](const QString& config, const QString& runtime) {
      QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
      e.insert("XDG_CONFIG_HOME", home.path() + "/" + config);
      if (runtime == "-")
        e.remove("XDG_RUNTIME_DIR");
      else if (runtime == "other")
        e.insert("XDG_RUNTIME_DIR", home.filePath("other"));
      else if (runtime == "long")
        e.insert("XDG_RUNTIME_DIR", long_runtime);
      return e;
    };
    User anyone(server, "unused");
    QProcess& first = anyone.Start(environment(first_config, first_runtime));
    const bool connects = first_config != "new";
    if (connects) QVERIFY2(server.WaitForLog("as anna\n"), server.Log().constData());
    // The first holds the settings once its lock file names its socket.
    QVERIFY(WaitFor(
        [&] {
          QFile lock(home.path() + "/" + first_config + "/Trimbalex/Chat.reg.lock");
          return lock.open(QIODevice::ReadOnly) && lock.readAll().count('\n') == 2;
        },
        kPatienceMs));
    QProcess& second = anyone.Start(environment(second_config, second_runtime));
    if (programs == 1) {
      QVERIFY(Ends(second));
      QCOMPARE(second.exitCode(), 0);
      if (connects) QCOMPARE(Count(server.Log(), "as anna\n"), 1);
    } else {
      QTRY_COMPARE_WITH_TIMEOUT(Count(server.Log(), " connect #"), 2, kPatienceMs);
      QCOMPARE(second.state(), QProcess::Running);
    }
    QCOMPARE(first.state(), QProcess::Running);
  }

  // A first program that holds the settings but does not answer (stopped
  // here): a later start says so in a box where there is a window system,
  // on stderr alone where there is none, and ends with exit code 1 having
  // made no connection.
  void frozenFirstProgramIsToldOf_data() {
    QTest::addColumn<bool>("display");
    QTest::newRow("on the desktop") << true;
    QTest::newRow("no window system") << false;
  }
  void frozenFirstProgramIsToldOf() {
    QFETCH(bool, display);
    ServerChild server;
    QVERIFY(server.Start());
    User anna(server, "anna");
    QProcess& first = anna.Start();
    QVERIFY2(server.WaitForLog("as anna\n"), server.Log().constData());
    QVERIFY(WaitFor([&] { return QFile::exists(anna.Folder() + "/Trimbalex/Chat.reg.lock"); }, kPatienceMs));
    ::kill(pid_t(first.processId()), SIGSTOP);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", anna.Folder());
    if (!display)
      for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
    QProcess& second = anna.Start(environment);
    if (display) {
      QList<qulonglong> box;
      QVERIFY(
          WaitFor([&] { return !(box = ShownWindows(second.processId(), "Orbaltine")).isEmpty(); }, kPatienceMs, 50));
      QVERIFY(QProcess::execute("xdotool", {"windowactivate", "--sync", QString::number(box.first())}) == 0);
      QVERIFY(QProcess::execute("xdotool", {"key", "Return"}) == 0);
    }
    QVERIFY(Ends(second));
    QCOMPARE(second.exitCode(), 1);
    ::kill(pid_t(first.processId()), SIGCONT);
    QCOMPARE(Count(server.Log(), " connect #"), 1);
  }

  // Asked to end from outside, the program ends as at the end of the
  // session: promptly, saving nothing, and its lock, socket and the folder
  // it made for them go with it.
  void terminationSignalEndsAndLeavesNothing_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
  }
  void terminationSignalEndsAndLeavesNothing() {
    QFETCH(int, signal);
    ServerChild server;
    QVERIFY(server.Start());
    User anna(server, "anna");
    QTemporaryDir temporary;
    const FileState before = SettingsFileState(anna.Folder());
    QProcess& first = anna.Start(temporary.path());
    QVERIFY2(server.WaitForLog("as anna\n"), server.Log().constData());
    QCOMPARE(QDir(temporary.path()).entryList({"kestrovia-*"}, QDir::Dirs).size(), 1);
    ::kill(pid_t(first.processId()), signal);
    QVERIFY(Ends(first));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    // (Qt makes a runtime folder of its own there, which is Qt's to keep.)
    QCOMPARE(QDir(temporary.path()).entryList({"kestrovia-*"}, QDir::AllEntries | QDir::System), QStringList());
    QCOMPARE(SettingsFileState(anna.Folder()), before);
  }
};

QTEST_MAIN(OneProgramTest)
#include "one_program_test.moc"
