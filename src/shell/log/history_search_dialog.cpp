/*
 * Filters a stored history by a text on a worker thread and lists the hits as they come. The
 * worker runs SearchHistory, gathers hits in a batch and posts each batch as a queued call of Add,
 * then one queued call of Finish, so the widgets and the flags Status reads change on the dialog's
 * thread. cancel_ goes the other way: the destructor sets it and then waits for the worker.
 */
#include "log/history_search_dialog.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>
#include <memory>

#include "log/log_search.h"

namespace kestrovia {
namespace {

// Results handed to the dialog at a time.
constexpr std::size_t kBatch = 200;

}  // namespace

bool SearchHistory(const IHistoryLines& history, QStringView text, const std::function<bool(const HistoryLine&)>& found,
                   const std::atomic<bool>* cancel) {
  const LogSearch search(text);
  if (search.Empty()) return true;
  return history.ForEach([&](const HistoryLine& line) {
    // Checked before the match test, so a cancel is noticed at the next line even when nothing
    // matches.
    if (cancel && cancel->load(std::memory_order_relaxed)) return false;
    if (search.MatchesIn(QStringView(line.text)).empty()) return true;
    return found(line);
  });
}

QString HistoryResultText(const HistoryLine& line) {
  const QString when = QDateTime::fromMSecsSinceEpoch(line.arrived_ms, Qt::UTC)
                           .toLocalTime()
                           .toString(QStringLiteral("d.M.yyyy HH:mm:ss"));
  QString text = line.text;
  for (QChar& c : text)
    if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
  return when + QStringLiteral("  ") + text;
}

HistorySearchDialog::HistorySearchDialog(const IHistoryLines& history, const QString& text, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Hledat v historii: ") + text);
  resize(520, 360);
  auto* layout = new QVBoxLayout(this);
  status_ = new QLabel(QStringLiteral("Hledám…"), this);
  status_->setTextFormat(Qt::PlainText);
  status_->setAccessibleName(QStringLiteral("Stav hledání"));
  results_ = new QListWidget(this);
  results_->setAccessibleName(QStringLiteral("Nalezené řádky historie"));
  results_->setUniformItemSizes(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(status_);
  layout->addWidget(results_, 1);
  layout->addWidget(buttons);

  reader_.reset(QThread::create([this, &history, text] {
    auto batch = std::make_shared<std::vector<HistoryLine>>();
    int found = 0;
    const auto hand_over = [this, &batch] {
      // The queued call takes the batch along and leaves `batch` null, so a new one must be in
      // place before the next push_back.
      QMetaObject::invokeMethod(
          this, [this, lines = std::move(batch)] { Add(*lines); }, Qt::QueuedConnection);
      batch = std::make_shared<std::vector<HistoryLine>>();
    };
    const bool read = SearchHistory(
        history, text,
        [&](const HistoryLine& line) {
          batch->push_back(line);
          if (batch->size() == kBatch) hand_over();
          // The 10,000th hit is still stored, then false ends the read; by then 50 full batches of
          // 200 have gone over and the last hand_over posts an empty one.
          return ++found < kMaxResults;
        },
        &cancel_);
    // The rest, fewer than 200 hits, must go before Finish: queued calls to one object run in
    // posting order.
    hand_over();
    QMetaObject::invokeMethod(
        this, [this, read] { Finish(read); }, Qt::QueuedConnection);
  }));
  reader_->start();
}

HistorySearchDialog::~HistorySearchDialog() {
  // Set before the wait, which would otherwise last until the read ends by itself; the worker uses
  // members, so it must be done before they go.
  cancel_ = true;
  reader_->wait();
}

void HistorySearchDialog::Add(const std::vector<HistoryLine>& lines) {
  for (const HistoryLine& line : lines) {
    auto* item = new QListWidgetItem(HistoryResultText(line), results_);
    item->setForeground(QColor::fromRgb(line.color));
  }
  status_->setText(Status());
}

void HistorySearchDialog::Finish(bool read) {
  finished_ = true;
  read_ = read;
  status_->setText(Status());
}

QString HistorySearchDialog::Status() const {
  // A failed read wins over hits already listed.
  if (!read_) return QStringLiteral("Historii nelze přečíst.");
  const int count = results_->count();
  if (!finished_) return QStringLiteral("Hledám… (%1)").arg(count);
  if (count == 0) return QStringLiteral("Nenalezeno");
  if (count >= kMaxResults) return QStringLiteral("Prvních %1 nálezů").arg(count);
  return QStringLiteral("Nalezeno: %1").arg(count);
}

}  // namespace kestrovia
