/*
 * Searches the lines of a log view as the text changes and shows which match is current and how
 * many there are. Restart finds a match at once and resets the count; CountSlice then works
 * through the lines on a timer, and CountArrivals resumes it when the store has grown. FindNext
 * moves the current match and, where it can, corrects the finished count instead of repeating it.
 * These methods share current_, counting_ and the three counters, which must be reset together
 * whenever the text changes.
 */
#include "log/log_find_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

#include "log/compact_log_view.h"
#include "log/history_search_dialog.h"

namespace kestrovia {
namespace {

// Lines counted per turn of the event loop: a few milliseconds' worth.
constexpr qsizetype kCountSlice = 50'000;
// How often lines that arrived are looked at.
constexpr int kArrivalsMs = 300;

}  // namespace

LogFindBar::LogFindBar(CompactLogView& view, const IHistoryLines* history)
    : QWidget(&view), view_(view), history_(history) {
  setObjectName(QStringLiteral("LogFindBar"));
  setAutoFillBackground(true);
  setAccessibleName(QStringLiteral("Hledání v záznamu"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 1, 2, 1);
  row->setSpacing(3);
  auto* label = new QLabel(QStringLiteral("&Hledat:"), this);
  label->setTextFormat(Qt::PlainText);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("LogFindEdit"));
  edit_->setAccessibleName(QStringLiteral("Hledat"));
  edit_->setAccessibleDescription(QStringLiteral("Enter a F3: další nález, Shift+F3: předchozí, Esc: zavřít"));
  label->setBuddy(edit_);
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("LogFindCount"));
  count_->setTextFormat(Qt::PlainText);
  count_->setAccessibleName(QStringLiteral("Nálezy"));
  history_button_ = new QPushButton(QStringLiteral("Hledat v historii"), this);
  history_button_->setObjectName(QStringLiteral("LogFindHistory"));
  auto* close = new QToolButton(this);
  close->setText(QStringLiteral("×"));
  close->setAccessibleName(QStringLiteral("Zavřít hledání"));
  close->setAutoRaise(true);
  row->addWidget(label);
  row->addWidget(edit_, 1);
  row->addWidget(count_);
  row->addWidget(history_button_);
  row->addWidget(close);

  counter_ = new QTimer(this);
  // A zero interval fires whenever the event loop has dealt with its pending events, so slices and
  // key presses take turns.
  counter_->setInterval(0);
  connect(counter_, &QTimer::timeout, this, &LogFindBar::CountSlice);
  growth_ = new QTimer(this);
  growth_->setInterval(kArrivalsMs);
  connect(growth_, &QTimer::timeout, this, &LogFindBar::CountArrivals);
  connect(edit_, &QLineEdit::textChanged, this, &LogFindBar::Restart);
  connect(edit_, &QLineEdit::returnPressed, this, [this] { FindNext(false); });
  connect(history_button_, &QPushButton::clicked, this, &LogFindBar::SearchHistory);
  connect(close, &QToolButton::clicked, this, &LogFindBar::Close);
  for (const auto& [key, backward] : {std::pair{QKeySequence(Qt::Key_F3), false},
                                      std::pair{QKeySequence(Qt::SHIFT | Qt::Key_F3), true}}) {
    auto* shortcut = new QShortcut(key, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, b = backward] { FindNext(b); });
  }
  edit_->installEventFilter(this);
  view_.installEventFilter(this);
  UpdateHistoryButton();
  // An explicit hide keeps the bar hidden when its parent view is shown, and Open relies on
  // isHidden.
  hide();
}

LogFindBar::~LogFindBar() = default;

void LogFindBar::SetHistory(const IHistoryLines* history) {
  if (history != history_) {
    // Deleting a dialog waits for its reader thread, so nothing reads the old history once this
    // loop ends. Dialogs already closed are null here, and deleting null does nothing.
    for (const auto& dialog : history_dialogs_) delete dialog.data();
    history_dialogs_.clear();
  }
  history_ = history;
  UpdateHistoryButton();
}

void LogFindBar::UpdateHistoryButton() { history_button_->setEnabled(history_ && !edit_->text().isEmpty()); }

void LogFindBar::Open() {
  // With the last match forgotten, Restart looks from the first visible line. A bar that is
  // already open keeps its match and only takes the focus.
  if (isHidden()) {
    last_found_.reset();
    current_.reset();
    show();
    Place();
    Restart();
    growth_->start();
  }
  edit_->setFocus(Qt::ShortcutFocusReason);
  edit_->selectAll();
}

void LogFindBar::Close() {
  // Both timers stop so that nothing is counted while hidden; counting_ may stay true, and the
  // Restart in the next Open sets it anew.
  counter_->stop();
  growth_->stop();
  hide();
  view_.ReserveBottom(0);
  view_.SetSearchHighlight(nullptr, std::nullopt);
  emit Closed();
}

void LogFindBar::Place() {
  const int height = sizeHint().height();
  const QRect inside = view_.contentsRect();
  // QRect::bottom() is the last row inside, hence the + 1: with rows 0 to 299 and a height of 30
  // the bar starts at 270 and ends on row 299.
  setGeometry(inside.left(), inside.bottom() + 1 - height, inside.width(), height);
  view_.ReserveBottom(height);
  raise();
}

bool LogFindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &view_ && event->type() == QEvent::Resize && isVisible()) Place();
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      Close();
      return true;
    }
    // Handled here and swallowed, or the edit would also report Return and step forward again.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() & Qt::ShiftModifier) {
      FindNext(true);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// A new text: the first match from where the last one was (or the top of
// the view), at once; the count from the start, in slices.
void LogFindBar::Restart() {
  counter_->stop();
  UpdateHistoryButton();
  search_ = std::make_shared<const LogSearch>(edit_->text());
  const LogMatch from = last_found_.value_or(LogMatch{view_.FirstVisibleLine(), 0});
  current_ = search_->Find(view_.Lines(), from, false);
  if (current_) last_found_ = current_;
  view_.SetSearchHighlight(search_, current_);
  if (current_) view_.RevealLine(current_->line);
  counted_lines_ = total_ = before_ = 0;
  counting_ = current_.has_value();
  counted_once_ = false;
  if (!current_) counted_lines_ = view_.Lines().Count();  // all of them without it
  if (counting_) counter_->start();
  ShowCount();
}

// New lines come after every match counted, so the count goes on from
// where it ended; a text found nowhere is looked for again.
void LogFindBar::CountArrivals() {
  if (counting_ || !search_ || search_->Empty() || counted_lines_ >= view_.Lines().Count()) return;
  if (!current_) {
    qsizetype found = 0;
    // The third argument is a number of lines, not an end, so the store's whole count surely
    // covers the rest. The number found only decides whether to Restart, which counts for itself.
    counted_lines_ = search_->Count(view_.Lines(), counted_lines_, view_.Lines().Count(), found);
    if (found > 0) Restart();
    return;
  }
  // total_ and before_ are kept, so the new lines add to them, and counted_once_ stays true, so
  // the figures remain visible meanwhile.
  counting_ = true;
  counter_->start();
}

void LogFindBar::CountSlice() {
  const LogLineStore& lines = view_.Lines();
  // Each call goes on at the line the last one returned, adding to total_ and, for matches ahead
  // of the current one, to before_.
  counted_lines_ = search_->Count(lines, counted_lines_, kCountSlice, total_, current_.value_or(LogMatch{}), &before_);
  if (counted_lines_ >= lines.Count()) {
    counter_->stop();
    counting_ = false;
    counted_once_ = true;
  }
  ShowCount();
}

void LogFindBar::FindNext(bool backward) {
  if (!search_ || search_->Empty()) return;
  if (!current_) return Restart();
  // Forward starts behind the current match, so a match of length 3 at column 5 continues from
  // column 8; backward starts from the match's own position.
  const LogMatch from = backward ? *current_ : LogMatch{current_->line, current_->column + search_->Length()};
  const std::optional<LogMatch> next = search_->Find(view_.Lines(), from, backward);
  if (!next) return Restart();  // the lines it was in are all it had
  // Stepping keeps a finished count right; one under way starts over.
  if (!counting_ && total_ > 0) {
    // A match that is not further on in the direction of travel means the search went round the
    // end. With 5 matches, forward from the last sets before_ from 4 to 0 and backward from the
    // first sets it from 0 to 4. A lone match finds itself, which counts as wrapped and gives 0
    // both ways.
    const bool wrapped = backward ? *next >= *current_ : *next <= *current_;
    const qsizetype index = before_ + (backward ? -1 : 1);
    before_ = wrapped ? (backward ? total_ - 1 : 0) : std::clamp<qsizetype>(index, 0, total_ - 1);
  }
  current_ = last_found_ = next;
  view_.SetSearchHighlight(search_, current_);
  view_.RevealLine(current_->line);
  if (counting_) {
    counted_lines_ = total_ = before_ = 0;
    counted_once_ = false;
    counter_->start();
  }
  ShowCount();
}

QString LogFindBar::CountText() const {
  if (!search_ || search_->Empty()) return {};
  if (!current_) return QStringLiteral("Nenalezeno");
  if (counting_ && !counted_once_) return QStringLiteral("hledám…");
  return QStringLiteral("%1 z %2").arg(before_ + 1).arg(total_);
}

void LogFindBar::ShowCount() {
  count_->setText(CountText());
  QPalette palette = edit_->palette();
  // The normal color comes from the bar's palette, because the edit's own may still hold the pink
  // of a failed search.
  palette.setColor(QPalette::Base, current_ || edit_->text().isEmpty() ? this->palette().color(QPalette::Base)
                                                                      : QColor(0xff, 0xd0, 0xd0));
  edit_->setPalette(palette);
}

void LogFindBar::SearchHistory() {
  if (!history_ || edit_->text().isEmpty()) return;
  auto* dialog = new HistorySearchDialog(*history_, edit_->text(), window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Dialogs delete themselves on close and leave null pointers, which are dropped here so that the
  // list does not grow with each search.
  std::erase_if(history_dialogs_, [](const auto& open) { return open.isNull(); });
  history_dialogs_.emplace_back(dialog);
  dialog->show();
}

}  // namespace kestrovia
