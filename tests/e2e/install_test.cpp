// `cmake --install` into a fresh prefix: what lands there, the desktop
// entry as the desktop's tools read it, and the installed program started
// through that entry the way a menu starts it, talking to a real server.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/server_child.h"
#include "support/settings_folder.h"

using namespace kestrovia;
using namespace kestrovia::testing;

namespace {

struct Ran {
  int exit_code = -1;
  QByteArray output;  // standard output and error together
};

// Output goes through a file, not a pipe: a program that a launcher starts
// inherits it and may write to it long after the launcher has ended.
Ran Run(const QString& program, const QStringList& args,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QTemporaryDir folder;
  const QString output = folder.filePath(QStringLiteral("output"));
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.setStandardOutputFile(output);
  process.start(program, args);
  Ran ran;
  if (process.waitForFinished(kPatienceMs)) {
    if (process.exitStatus() == QProcess::NormalExit) ran.exit_code = process.exitCode();
  } else {
    process.kill();
    process.waitForFinished();
  }
  QFile file(output);
  if (file.open(QIODevice::ReadOnly)) ran.output = file.readAll();
  return ran;
}

// The value of `key` in the entry's main group, as written in the file.
QString EntryValue(const QString& entry_path, const QString& key) {
  QFile file(entry_path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QString prefix = key + '=';
  for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
    if (line.startsWith(prefix)) return line.mid(prefix.size());
  }
  return {};
}

// The processes whose parent this process is now: a program started by a
// launcher that has ended comes to us, as this process is a subreaper.
QList<pid_t> OwnChildren() {
  QList<pid_t> children;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile file(tasks.filePath(task) + QStringLiteral("/children"));
    if (!file.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& pid : file.readAll().split(' ')) {
      if (!pid.trimmed().isEmpty()) children << pid.trimmed().toInt();
    }
  }
  return children;
}

// The programs that a launcher left to this process end with the test.
class Adopted {
 public:
  ~Adopted() {
    for (const pid_t pid : pids_) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  void Take(const QList<pid_t>& pids) { pids_ = pids; }

 private:
  QList<pid_t> pids_;
};

}  // namespace

class InstallTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0); }

  void installsAWorkingProgramUnderThePrefix_data() {
    QTest::addColumn<QString>("prefix_name");
    QTest::newRow("plain") << QStringLiteral("usr");
    // The desktop entry must quote the program's path for these.
    QTest::newRow("reserved characters") << QStringLiteral("Moje programy $HOME \"a\" `b` Žluťoučký");
  }

  void installsAWorkingProgramUnderThePrefix() {
    QFETCH(QString, prefix_name);
    QTemporaryDir root;
    const QString prefix = root.filePath(prefix_name);
    const Ran install =
        Run(QStringLiteral(KESTROVIA_CMAKE_COMMAND),
            {QStringLiteral("--install"), QStringLiteral(KESTROVIA_BUILD_DIR), QStringLiteral("--prefix"), prefix});
    QVERIFY2(install.exit_code == 0, install.output.constData());

    const QDir bin(prefix + QStringLiteral("/" KESTROVIA_INSTALL_BINDIR));
    const QDir data(prefix + QStringLiteral("/" KESTROVIA_INSTALL_DATADIR));
    for (const char* program : {"Orbaltine", "kestrovia-server"}) {
      QVERIFY2(QFileInfo(bin.filePath(QLatin1String(program))).isExecutable(), program);
    }
    // A relative sound file name is looked up in the installed data folder.
    QVERIFY(QFileInfo(data.filePath(QStringLiteral("kestrovia/click.wav"))).isFile());
    QVERIFY(!bin.exists(QStringLiteral("click.wav")));
    for (const char* page : {"man/man1/Orbaltine.1", "man/man1/kestrovia-server.1"}) {
      QVERIFY2(QFileInfo(data.filePath(QLatin1String(page))).size() > 0, page);
    }
    for (const int size : {16, 22, 24, 32, 48, 64}) {
      const QString icon = data.filePath(QStringLiteral("icons/hicolor/%1x%1/apps/kestrovia.png").arg(size));
      QCOMPARE(QImage(icon).size(), QSize(size, size));
    }

    const QString entry = data.filePath(QStringLiteral("applications/org.example.Kestrovia.desktop"));
    const Ran validation = Run(QStringLiteral("desktop-file-validate"), {entry});
    QVERIFY2(validation.exit_code == 0 && validation.output.isEmpty(), validation.output.constData());
    QCOMPARE(EntryValue(entry, QStringLiteral("Icon")), QStringLiteral("kestrovia"));
    const QString metainfo = data.filePath(QStringLiteral("metainfo/org.example.Kestrovia.metainfo.xml"));
    const Ran metainfo_check =
        Run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
    QVERIFY2(metainfo_check.exit_code == 0, metainfo_check.output.constData());

    // One version for both programs, the build's.
    for (const char* program : {"Orbaltine", "kestrovia-server"}) {
      const Ran version = Run(bin.filePath(QLatin1String(program)), {QStringLiteral("--version")});
      QCOMPARE(version.exit_code, 0);
      QCOMPARE(version.output, QByteArray(program) + " " KESTROVIA_VERSION "\n");
    }

    // Started through the entry, as a menu does, with settings that a
    // user's earlier run saved: it connects and introduces itself.
    ServerChild server;
    QVERIFY(server.Start());
    QTemporaryDir config;
    StoreSettings(config.path(), ServerOptions("Instalace", server.Port()));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Adopted adopted;
    const QList<pid_t> before = OwnChildren();  // the server
    const Ran launch = Run(QStringLiteral("gio"), {QStringLiteral("launch"), entry}, environment);
    QList<pid_t> launched = OwnChildren();
    launched.removeIf([&](pid_t pid) { return before.contains(pid); });
    adopted.Take(launched);
    QVERIFY2(launch.exit_code == 0, launch.output.constData());
    QCOMPARE(launched.size(), 1);
    // GLib may start it through its small launcher, which then becomes the
    // program in the same process.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(QStringLiteral("/proc/%1/exe").arg(launched.front())).symLinkTarget(),
                              QFileInfo(bin.filePath(QStringLiteral("Orbaltine"))).canonicalFilePath(), 10000);
    QVERIFY2(server.WaitForLog("as Instalace\n"), server.Log().constData());
  }
};

QTEST_MAIN(InstallTest)
#include "install_test.moc"
