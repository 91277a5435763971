#include "Umain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "Uoptions.h"
#include "about_text.h"
#include "anchor_layout.h"
#include "certificate_prompt.h"
#include "certificate_trust.h"
#include "encoding_guard.h"
#include "error_display.h"
#include "form_style.h"
#include "history/session_history.h"
#include "log/chat_log_factory.h"
#include "log/compact_log_view.h"
#include "log/log_find_bar.h"
#include "qt_text.h"
#include "screen_fit.h"
#include "session_end.h"
#include "settings/open_user_settings_store.h"
#include "settings/trusted_certificates.h"
#include "shell_log.h"
#include "temporary_copy_notice.h"
#include "tray/tray_presence.h"
#include "user_list_model.h"

namespace kestrovia {
namespace {

constexpr QSize kClientArea(444, 342);
constexpr int kDesignedLeft = 424, kDesignedTop = 184, kDesignedWidth = 452, kDesignedHeight = 396;
constexpr int kFirstStartDelayMs = 1000;

// The caption at a start with stored settings, and after a save in the
// settings dialog: two prefixes that users and their scripts know.
const QString kStartCaptionPrefix = QStringLiteral("Kestrovia - ");  // kept as stored, do not correct
const QString kSavedCaptionPrefix = QStringLiteral("Orbaltine - ");  // kept as stored, do not correct

const Anchors kAllSides = Anchor::kLeft | Anchor::kTop | Anchor::kRight | Anchor::kBottom;

}  // namespace

// The TCP client's events, handed to the handlers that carry their names.
class TForm1::TcpEvents : public ITcpClientEvents {
 public:
  explicit TcpEvents(TForm1& form) : form_(form) {}
  void OnStateChange(TTCPClientState old_state, TTCPClientState new_state) override {
    form_.fndTCPClient1StateChange(old_state, new_state);
  }
  void OnDataAvailable() override { form_.fndTCPClient1DataAvailable(); }

 private:
  TForm1& form_;
};

TForm1::TForm1(std::unique_ptr<ISettingsStore> settings, std::unique_ptr<QtTcpClient> client, QWidget* parent)
    : QMainWindow(parent),
      settings_(std::move(settings)),
      session_end_(new SessionEnd(this)),
      tray_(new TrayPresence(this, nullptr, this)),
      idle_timer_([this] { connection_.OnIdleTimeout(); }),
      fndTCPClient1(std::move(client)),
      connection_(*fndTCPClient1, *this, idle_timer_),
      tcp_events_(std::make_unique<TcpEvents>(*this)) {
  setWindowTitle(QStringLiteral("Kestrovia"));
  setFont(FormFont());
  CreateControls();
  CreateMenus();
  // The design grows with a font that needs more room than the designed one.
  design_scale_ = FormScale({{Button1, 47}});
  layout_->ScaleDesign(design_scale_);
  const QSize client_area = Scaled(kClientArea, design_scale_);
  placement_.SetLeft(kDesignedLeft);
  placement_.SetTop(kDesignedTop);
  placement_.SetWidth(client_area.width() + kDesignedWidth - kClientArea.width());
  placement_.SetHeight(client_area.height() + kDesignedHeight - kClientArea.height());
  fndTCPClient1->SetEvents(tcp_events_.get());
  ConnectTlsEvents();
  connection_.SetErrorReport([](std::string_view what, BytesView message) {
    qCDebug(ShellLog) << "received message dropped:" << QLatin1String(what.data(), static_cast<qsizetype>(what.size()))
                      << QByteArray(message.data(), static_cast<qsizetype>(std::min<std::size_t>(message.size(), 200)))
                      << message.size() << "bytes";
  });

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kFirstStartDelayMs);
  connect(Timer1, &QTimer::timeout, this, Guarded([this] { Timer1Timer(); }));
  connect(tray_, &TrayPresence::Konec2Click, this, Guarded([this] { Konec2Click(); }));

  RunGuarded([this] { FormCreate(); });
}

TForm1::~TForm1() {
  // The client goes away with the window and raises nothing more.
  fndTCPClient1->SetEvents(nullptr);
  // The history goes before the windows that search it.
  if (find_bar_) find_bar_->SetHistory(nullptr);
}

void TForm1::CreateControls() {
  auto* client = new QWidget(this);
  auto* layout = layout_ = new AnchorLayout(client, kClientArea);

  RichEdit1 = CreateChatLogView(client);
  QWidget* log = RichEdit1->Widget();
  log->setObjectName(QStringLiteral("RichEdit1"));
  log->setAccessibleName(QStringLiteral("Zprávy"));
  log->setFocusPolicy(Qt::StrongFocus);
  layout->AddWidget(log, {4, 4, 321, 306}, kAllSides);

  Edit1 = new QLineEdit(client);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setAccessibleName(QStringLiteral("Nová zpráva"));
  Edit1->setMaxLength(std::numeric_limits<int>::max());
  Edit1->installEventFilter(this);
  layout->AddWidget(Edit1, {4, 316, 381, 21}, Anchor::kLeft | Anchor::kRight | Anchor::kBottom);

  ListView1 = new QListView(client);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setAccessibleName(QStringLiteral("Přítomní uživatelé"));
  users_ = new UserListModel(tray_->Image(TrayImage::Person), ListView1);
  ListView1->setModel(users_);
  ListView1->setViewMode(QListView::ListMode);
  ListView1->setUniformItemSizes(true);
  ListView1->setIconSize(QSize(16, 16));
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->AddWidget(ListView1, {332, 4, 107, 306}, Anchor::kTop | Anchor::kRight | Anchor::kBottom);

  Button1 = new QPushButton(QStringLiteral("Odeslat"), client);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setAccessibleName(QStringLiteral("Odeslat"));
  Button1->setAutoDefault(true);  // Enter on the focused button presses it
  connect(Button1, &QPushButton::clicked, this, Guarded([this] { Button1Click(); }));
  layout->AddWidget(Button1, {392, 316, 47, 21}, Anchor::kRight | Anchor::kBottom);

  setCentralWidget(client);

  // Below the input line, only while a typed line holds characters that
  // cannot be sent: the window's status bar, which the controls make room for.
  unsendable_ = new QLabel(this);
  unsendable_->setObjectName(QStringLiteral("Unsendable"));
  statusBar()->setSizeGripEnabled(false);
  statusBar()->addWidget(unsendable_, 1);
  line_guard_ = new EncodingGuard(
      Edit1, unsendable_, QStringLiteral("Červeně označené znaky nelze odeslat: Windows-1250 je nezná."), statusBar());
  setTabOrder(log, Edit1);
  setTabOrder(Edit1, ListView1);
  setTabOrder(ListView1, Button1);

  // Ctrl+F: the find bar over the log's bottom edge; closing it gives the
  // input line the focus back.
  if (auto* view = dynamic_cast<CompactLogView*>(RichEdit1)) {
    find_bar_ = new LogFindBar(*view);
    connect(find_bar_, &LogFindBar::Closed, Edit1, [this] { Edit1->setFocus(Qt::OtherFocusReason); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, find_bar_, &LogFindBar::Open);
  }
}

void TForm1::CreateMenus() {
  auto command = [this](QWidget* owner, const char* name, const QString& caption, void (TForm1::*handler)()) {
    auto* action = new QAction(caption, owner);
    action->setObjectName(QLatin1String(name));
    owner->addAction(action);
    connect(action, &QAction::triggered, this, Guarded([this, handler] { (this->*handler)(); }));
    return action;
  };
  QMenuBar* bar = menuBar();
  QMenu* menu1 = bar->addMenu(QStringLiteral("Menu"));
  menu1->setObjectName(QStringLiteral("Menu1"));
  command(menu1, "Pipojit1", QStringLiteral("Připojit"), &TForm1::Pipojit1Click);
  command(menu1, "Odpojit1", QStringLiteral("Odpojit"), &TForm1::Odpojit1Click);
  menu1->addSeparator()->setObjectName(QStringLiteral("N1"));
  command(menu1, "Konec1", QStringLiteral("Konec"), &TForm1::Konec1Click);
  command(bar, "Nastaven1", QStringLiteral("Nastavení!"), &TForm1::Nastaven1Click);
  command(bar, "About1", QStringLiteral("About!"), &TForm1::About1Click);

  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
  command(PopupMenu2, "Vzva1", QStringLiteral("Výzva"), &TForm1::Vzva1Click);
  connect(ListView1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu2->popup(ListView1->viewport()->mapToGlobal(at)); });
}

// --- start and end ---------------------------------------------------------

void TForm1::FormCreate() {
  tray_->SetTrayImage(TrayImage::Emblem);
  options_ = std::make_unique<TOptions>();
  connection_.SetOptions(options_.get());
  tray_->SetOptions(options_.get());
  const SettingsLoad load = settings_->LoadSettings(placement_, *options_);
  // A damaged value is told once; the start goes on with every other value.
  if (load.error) ShowErrorMessage(QString::fromLocal8Bit(*load.error));
  if (!load.stored) {
    Timer1->start();  // the first start: the settings dialog opens shortly
    return;
  }
  // Before anything arrives, so that what was said before stands above it;
  // without a stored server there is no history to keep.
  if (options_->SaveHistory && load.server_read)
    history_ = std::make_unique<SessionHistory>(*RichEdit1, HistoryFolder(), ToQString(options_->Address),
                                                options_->Port, qint64{options_->HistorySize} * 1024 * 1024);
  if (find_bar_) find_bar_->SetHistory(History());
  UseTlsWhenAsked();
  // Without a stored server there is nothing to connect to: the dialog,
  // filled with what was read, asks for it shortly.
  if (load.server_read) {
    connection_.ConnectAtStart();
  } else {
    QTimer::singleShot(kFirstStartDelayMs, this, Guarded([this] { Nastaven1Click(); }));
  }
  setWindowTitle(kStartCaptionPrefix + ToQString(options_->Nick));
  if (options_->StartMinimized) show_main_form_ = false;
}

void TForm1::closeEvent(QCloseEvent* event) {
  // When the desktop session ends, or the program already has, nothing is saved.
  if (session_end_->Ending() || !options_) {
    event->accept();
    return;
  }
  bool closed = false;
  RunGuarded([this, &closed] {
    FormClose();
    closed = true;
  });
  if (!closed) {
    event->ignore();  // the save failed: the window stays as it was
    return;
  }
  event->accept();
  QCoreApplication::quit();  // closing the main window ends the program
}

void TForm1::FormClose() {
  settings_->SaveSettings(placement_, *options_);
  TellWhenRunningFromTemporaryCopy(*options_);
  // Network events still queued must not reach the released options.
  connection_.SetOptions(nullptr);
  tray_->SetOptions(nullptr);
  options_.reset();
}

void TForm1::Timer1Timer() {
  if (form2_) form2_->ShowDialog();
  Timer1->stop();
}

void TForm1::ShowAtStart() {
  // The designed or stored placement may lie off every screen there is: at
  // another scale, or on a monitor since unplugged.
  FitWindowOntoScreen(*this);
  tray_->ShowMainFormAtStart(!show_main_form_);
}

// --- commands ----------------------------------------------------------------

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit1 && event->type() == QEvent::KeyPress) {
    bool consumed = false;
    RunGuarded([&] { consumed = Edit1KeyPress(static_cast<const QKeyEvent&>(*event)); });
    return consumed;
  }
  return QMainWindow::eventFilter(watched, event);
}

bool TForm1::Edit1KeyPress(const QKeyEvent& key) {
  if (!IsEnterKey(key)) return false;
  SendTypedLine();
  return true;
}

void TForm1::Button1Click() { SendTypedLine(); }

void TForm1::SendTypedLine() {
  // Never as "?" without a word: such a line stays, marked, for the user to mend.
  if (line_guard_->Passes()) connection_.SendInputLine();
}

void TForm1::Konec1Click() { close(); }

void TForm1::Konec2Click() { close(); }

void TForm1::Nastaven1Click() {
  if (!form2_) return;
  form2_->ShowDialog();
  if (options_) form2_->OptionsToDialog(*options_);
}

void TForm1::About1Click() {
  QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), AboutText(), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void TForm1::Vzva1Click() {
  const QModelIndexList selected = ListView1->selectionModel()->selectedIndexes();
  if (selected.isEmpty()) return;
  connection_.SendCallUp(users_->Nick(selected.front().row()));
}

void TForm1::Pipojit1Click() {
  UseTlsWhenAsked();
  connection_.Reconnect();
}

// Once asked for, TLS stays for the run: a connection made after the switch
// was ticked is never plain. Turning it off waits for the next start, as a
// new address and port do.
void TForm1::UseTlsWhenAsked() {
  if (!options_ || !options_->Tls || certificate_trust_) return;
  certificate_trust_ = std::make_unique<CertificateTrust>(std::make_unique<TrustedCertificates>(OpenUserRegistry()));
  fndTCPClient1->SetTls(certificate_trust_.get());
}

void TForm1::Odpojit1Click() { connection_.Disconnect(); }

void TForm1::SavedOptionsApplied() {
  if (!options_) return;
  connection_.SendIdentification();
  setWindowTitle(kSavedCaptionPrefix + ToQString(options_->Nick));
  // Turned off, the history stops at once; turned on, it starts with the next start.
  if (!options_->SaveHistory && history_) history_->Stop();
  if (find_bar_) find_bar_->SetHistory(History());
}

// --- network events: errors here are the TCP client's to discard ------------

void TForm1::fndTCPClient1StateChange(TTCPClientState old_state, TTCPClientState new_state) {
  connection_.OnStateChange(old_state, new_state);
}

void TForm1::fndTCPClient1DataAvailable() { connection_.OnDataAvailable(); }

void TForm1::ConnectTlsEvents() {
  certificate_prompt_ = new CertificatePrompt(this);
  connect(fndTCPClient1.get(), &QtTcpClient::TlsRefused, this,
          [this](const QString& message) { AddLogLine(ToBytes(message), kCallUpNoticeColor); });
  connect(fndTCPClient1.get(), &QtTcpClient::CertificateUnknown, this,
          [this](const QString& server, const QSslCertificate& certificate) {
            certificate_prompt_->Ask(server, certificate, [this, server, certificate] {
              // Written at once: a crash before the close would otherwise
              // lose the answer (and only ask again, which is safe).
              if (!certificate_trust_) return;
              certificate_trust_->Trust(server, certificate);
              connection_.Reconnect();
            });
          });
}

// --- what the connection does to the window ----------------------------------

void TForm1::AddLogLine(BytesView text, std::int32_t color) {
  const QString line = ToQString(text);
  const QColor shown = FromColorRef(color);
  RichEdit1->AppendLine(line, shown);
  if (history_) history_->Record(line, shown);
}

const IHistoryLines* TForm1::History() const { return history_ ? history_->Lines() : nullptr; }

void TForm1::ClearUserList() { users_->Clear(); }

void TForm1::ReplaceUserList(std::vector<Bytes> nicks) { users_->Replace(std::move(nicks)); }

Bytes TForm1::InputLine() const { return ToBytes(Edit1->text()); }

void TForm1::ClearInputLine() { Edit1->clear(); }

void TForm1::NotifyChatLine(BytesView nick, BytesView text) { tray_->NotifyChatLine(nick, text); }

void TForm1::AttractAttention() { tray_->AttractAttention(); }

}  // namespace kestrovia
