// The whole system on one machine: the real kestrovia-server as a child
// process on 127.0.0.1 with a system-chosen port, and two real programs in
// this process, offscreen, each with its own settings file in its own
// folder. They are driven through their windows only: keys into the input
// line, clicks into the user list and the dialog, the menu commands.
#include <QAction>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "log/chat_log_view.h"
#include "qt_text.h"
#include "support/program.h"
#include "support/server_child.h"
#include "support/settings_folder.h"

using namespace kestrovia;
using namespace kestrovia::testing;

namespace {

// One user's program with its own configuration folder, started and ended
// as the entry starts and ends it.
class Client {
 public:
  void Store(const TOptions& options) { StoreSettings(folder_.path(), options); }

  void Start() {
    program_ = std::make_unique<Program>(OpenSettingsStore(folder_.path()));
    if (program_->form1->ShowMainForm()) program_->form1->show();
  }
  // "Konec", which saves the settings and ends the program.
  void Quit() {
    program_->Find<QAction>("Konec1")->trigger();
    program_.reset();
  }
  bool HasSettingsFile() const { return kestrovia::testing::HasSettingsFile(folder_.path()); }

  Program& program() { return *program_; }
  TForm1& window() { return *program_->form1; }
  const IChatLogView& log() { return program_->form1->ChatLog(); }

  QStringList Users() {
    QStringList users = UserListOf(*program_);
    users.sort();
    return users;
  }

  // Types a line as a user does: into the input line, then Enter.
  void Say(const QString& text) {
    auto* edit = program_->Find<QLineEdit>("Edit1");
    edit->setFocus();
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
  }

  // Clicks the user's entry in the list, then "Výzva" from its menu.
  bool CallUp(const QString& nick) {
    auto* list = program_->Find<QListView>("ListView1");
    const QModelIndexList found =
        list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, nick, 1, Qt::MatchExactly);
    if (found.isEmpty()) return false;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(found.front()).center());
    if (!list->selectionModel()->isSelected(found.front())) return false;
    program_->Find<QAction>("Vzva1")->trigger();
    return true;
  }

 private:
  QTemporaryDir folder_;
  std::unique_ptr<Program> program_;
};

TOptions StoredOptions(const QString& nick, std::int32_t color, quint16 port, bool write_time) {
  TOptions options = ServerOptions(ToBytes(nick), port);
  options.Color = color;
  options.WriteTime = write_time;
  return options;
}

const QString kZofie = QStringLiteral("Žofie");
const QString kBela = QStringLiteral("Béla");
constexpr std::int32_t kRed = 0x0000C0;  // COLORREF 0x00BBGGRR
constexpr std::int32_t kBlue = 0xC00000;
const QColor kGrey(0x80, 0x80, 0x80);

}  // namespace

class TwoClientsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ServerChild> server_;
  std::unique_ptr<Client> zofie_, bela_;

  bool BothSeeBoth() {
    const QStringList both{kBela, kZofie};
    return WaitFor([&] { return zofie_->Users() == both && bela_->Users() == both; }, kPatienceMs);
  }

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  // Two users whose earlier runs saved their settings: Žofie writes red
  // without times, Béla blue with the time in front of each line.
  void init() {
    server_ = std::make_unique<ServerChild>();
    QVERIFY(server_->Start());
    zofie_ = std::make_unique<Client>();
    zofie_->Store(StoredOptions(kZofie, kRed, server_->Port(), false));
    bela_ = std::make_unique<Client>();
    bela_->Store(StoredOptions(kBela, kBlue, server_->Port(), true));
    zofie_->Start();
    bela_->Start();
    QVERIFY2(BothSeeBoth(), server_->Log().constData());
  }

  void cleanup() {
    zofie_.reset();
    bela_.reset();
    server_.reset();
  }

  void aTypedLineReachesEveryLogInItsSendersColour() {
    const QString line = QStringLiteral("Dobrý den, ěščřžýáíé  ");
    zofie_->Say(line);
    QCOMPARE(zofie_->program().Find<QLineEdit>("Edit1")->text(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(zofie_->log().LineCount(), 1, kPatienceMs);
    QCOMPARE(zofie_->log().LineText(0), QStringLiteral("<Žofie> ") + line);
    QCOMPARE(zofie_->log().LineColor(0), FromColorRef(kRed));
    QTRY_COMPARE_WITH_TIMEOUT(bela_->log().LineCount(), 1, kPatienceMs);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[[^\\]]+\\] <Žofie> ") + QRegularExpression::escape(line) + '$')
                 .match(bela_->log().LineText(0))
                 .hasMatch(),
             qPrintable(bela_->log().LineText(0)));
    QCOMPARE(bela_->log().LineColor(0), FromColorRef(kRed));

    bela_->Say(QStringLiteral("Ahoj"));
    QTRY_COMPARE_WITH_TIMEOUT(zofie_->log().LineCount(), 2, kPatienceMs);
    QCOMPARE(zofie_->log().LineText(1), QStringLiteral("<Béla> Ahoj"));
    QCOMPARE(zofie_->log().LineColor(1), FromColorRef(kBlue));
    QTRY_COMPARE_WITH_TIMEOUT(bela_->log().LineCount(), 2, kPatienceMs);
    QVERIFY(bela_->log().LineText(1).endsWith(QStringLiteral("] <Béla> Ahoj")));
    QCOMPARE(bela_->log().LineColor(1), FromColorRef(kBlue));
  }

  void aCallUpKnocksOnItsTargetOnly() {
    bela_->window().hide();
    QVERIFY(zofie_->CallUp(kBela));
    QTRY_COMPARE_WITH_TIMEOUT(bela_->log().LineCount(), 1, kPatienceMs);
    QCOMPARE(bela_->log().LineText(0), QStringLiteral("Uživatel Žofie Na vás klepe"));
    QCOMPARE(bela_->log().LineColor(0), kGrey);
    QVERIFY(bela_->window().isVisible());  // the knock brought the window back

    // Béla answers only after the knock arrived, and the server handles a
    // client's messages in order: had it sent Žofie anything for her own
    // call-up, it would stand in her log before the answer.
    bela_->Say(QStringLiteral("Ano?"));
    QTRY_COMPARE_WITH_TIMEOUT(zofie_->log().LineCount(), 1, kPatienceMs);
    QCOMPARE(zofie_->log().LineText(0), QStringLiteral("<Béla> Ano?"));
  }

  void aKilledServerEmptiesTheListsAndPipojitReconnectsToItsSuccessor() {
    const quint16 port = server_->Port();
    server_->Kill();
    // The successor takes the port at once; the clients do not try again
    // by themselves, so they meet it only through "Připojit".
    QVERIFY(server_->Start(port));
    QTRY_VERIFY_WITH_TIMEOUT(zofie_->Users().isEmpty() && bela_->Users().isEmpty(), kPatienceMs);
    QCOMPARE(zofie_->program().client->State(), csClosed);
    QVERIFY(zofie_->program().client->Active());  // lost, not ended: "Připojit" tries again

    zofie_->program().Find<QAction>("Pipojit1")->trigger();
    bela_->program().Find<QAction>("Pipojit1")->trigger();
    QVERIFY2(BothSeeBoth(), server_->Log().constData());
    QVERIFY(server_->Log().contains("as Žofie") && server_->Log().contains("as Béla"));

    zofie_->Say(QStringLiteral("Zase tu"));
    QTRY_COMPARE_WITH_TIMEOUT(bela_->log().LineCount(), 1, kPatienceMs);
    QVERIFY(bela_->log().LineText(0).endsWith(QStringLiteral("] <Žofie> Zase tu")));
  }

  // A newcomer: the first start connects nowhere and opens the dialog; the
  // server saved there is used from the next start on.
  void aFirstStartSavedInTheDialogJoinsAfterARestart() {
    Client cyril;
    cyril.Start();
    QCOMPARE(cyril.window().windowTitle(), QStringLiteral("Kestrovia"));
    QVERIFY(!cyril.program().client->Active());
    TForm2& dialog = *cyril.program().form2;
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isVisible(), kPatienceMs);

    dialog.findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(QStringLiteral("Cyril"));
    dialog.findChild<QLineEdit*>(QStringLiteral("Edit2"))->setText(QStringLiteral("127.0.0.1"));
    dialog.findChild<QWidget*>(QStringLiteral("SpinEdit1"))
        ->findChild<QLineEdit*>()
        ->setText(QString::number(server_->Port()));
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("Button2")), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(cyril.window().windowTitle(), QStringLiteral("Orbaltine - Cyril"));
    QVERIFY(!cyril.program().client->Active());
    const std::int32_t color = cyril.window().Options()->Color;
    cyril.Quit();
    QVERIFY(cyril.HasSettingsFile());

    cyril.Start();
    QCOMPARE(cyril.window().windowTitle(), QStringLiteral("Kestrovia - Cyril"));
    const QStringList three{kBela, QStringLiteral("Cyril"), kZofie};
    QTRY_COMPARE_WITH_TIMEOUT(zofie_->Users(), three, kPatienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(cyril.Users(), three, kPatienceMs);

    cyril.Say(QStringLiteral("Dobrý den"));
    QTRY_COMPARE_WITH_TIMEOUT(zofie_->log().LineCount(), 1, kPatienceMs);
    QCOMPARE(zofie_->log().LineText(0), QStringLiteral("<Cyril> Dobrý den"));
    QCOMPARE(zofie_->log().LineColor(0), FromColorRef(color));
    zofie_->Say(QStringLiteral("Vítej"));
    QTRY_VERIFY_WITH_TIMEOUT(cyril.log().LineCount() == 2, kPatienceMs);
    QVERIFY(cyril.log().LineText(1).endsWith(QStringLiteral("<Žofie> Vítej")));
  }
};

QTEST_MAIN(TwoClientsTest)
#include "two_clients_test.moc"
