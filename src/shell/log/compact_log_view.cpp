// The view's first job: showing the lines. Layout of the lines in view,
// scrolling by line and row, painting; the selection and the text as one
// string are compact_log_selection.cpp's.
#include "log/compact_log_view.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextOption>
#include <algorithm>
#include <climits>

#include "log/compact_log_accessible.h"

namespace kestrovia {
namespace {

constexpr int kMargin = 3;  // left and right of the text
// Enough for the lines of a tall view and those just scrolled past.
constexpr std::size_t kCachedLayouts = 512;
constexpr qsizetype kCachedCharacters = qsizetype{1} << 20;

// A line break inside one line stays in that line, as a break within it
// (one for CR LF), the way the log has always kept such lines; other control
// characters, which would show as nothing, show as U+FFFD.
QString OneLine(const QString& text) {
  const bool has_control =
      std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
  if (!has_control) return text;
  QString line = text;
  line.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
  for (QChar& c : line) {
    if (c == u'\r' || c == u'\n') {
      c = QChar::LineSeparator;
    } else if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7F) {
      c = QChar::ReplacementCharacter;
    }
  }
  return line;
}

// How far the rows after a line's first stand in: so that no part of a
// line, wrapped or broken, reads as a line of its own ("<> ..." in grey, as
// the server writes its own lines).
qreal ContinuationIndent(const QFont& font, qreal width) {
  return std::min(QFontMetricsF(font).horizontalAdvance(QStringLiteral("    ")), width / 3);
}

}  // namespace

CompactLogView::CompactLogView(QWidget* parent)
    : QAbstractScrollArea(parent), layouts_(kCachedLayouts, kCachedCharacters) {
  InstallCompactLogAccessibility();
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setMouseTracking(true);  // the hand over a link
  verticalScrollBar()->setRange(0, 0);
  open_link_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

CompactLogView::~CompactLogView() = default;

void CompactLogView::AppendLine(const QString& text, const QColor& color) {
  store_.Append(OneLine(text), color.rgba());
  ScheduleUpdate();
}

void CompactLogView::ScheduleUpdate() {
  if (update_pending_) return;
  update_pending_ = true;
  QMetaObject::invokeMethod(this, &CompactLogView::ApplyAppends, Qt::QueuedConnection);
}

// Once per event-loop turn however many lines came in it.
void CompactLogView::ApplyAppends() {
  update_pending_ = false;
  // A window hidden in the tray lays nothing out; showing it catches up.
  if (isVisible()) {
    UpdateScrollRange();
    viewport()->update();
  }
  if (QAccessible::isActive() && announced_lines_ < store_.Count()) {
    // The new lines, with the break that now ends the line before them.
    const qint64 at = announced_lines_ > 0 ? store_.OffsetOfLine(announced_lines_) - 1 : 0;
    QAccessibleTextInsertEvent inserted(this, static_cast<int>(std::min<qint64>(at, INT_MAX)),
                                        TextBetween(at, store_.CharacterCount()));
    QAccessible::updateAccessibility(&inserted);
  }
  announced_lines_ = store_.Count();
}

void CompactLogView::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  UpdateScrollRange();
}

qreal CompactLogView::TextWidth() const { return std::max(1, viewport()->width() - 2 * kMargin); }

const QTextLayout& CompactLogView::Layout(qsizetype line) const {
  const qreal width = TextWidth();
  layouts_.UseWidth(width);
  if (QTextLayout* cached = layouts_.Find(line)) return *cached;
  auto layout = std::make_unique<QTextLayout>(store_.Text(line), font(), viewport());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  layout->beginLayout();
  qreal y = 0;
  const qreal indent = ContinuationIndent(font(), width);
  for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
    const qreal x = row.lineNumber() == 0 ? 0 : indent;
    row.setLineWidth(std::max<qreal>(1, width - x));
    row.setPosition(QPointF(x, y));
    y += row.height();
  }
  layout->endLayout();
  return layouts_.Insert(line, std::move(layout));
}

qreal CompactLogView::RowTop(ScrollPos pos) const {
  if (pos.row == 0 || pos.line >= store_.Count()) return 0;
  const QTextLayout& layout = Layout(pos.line);
  return pos.row < layout.lineCount() ? layout.lineAt(pos.row).y() : LayoutHeight(layout);
}

// Lays out lines from the last one up until the view is full.
CompactLogView::ScrollPos CompactLogView::ComputeBottom() const {
  const qreal view_height = viewport()->height();
  qreal below = 0;
  for (qsizetype line = store_.Count() - 1; line >= 0; --line) {
    const QTextLayout& layout = Layout(line);
    const qreal height = LayoutHeight(layout);
    if (below + height > view_height) {
      // Rows at the top of this line that do not fit stay above the view.
      const qreal hidden = below + height - view_height;
      int row = 0;
      while (row < layout.lineCount() && layout.lineAt(row).y() < hidden) ++row;
      return row < layout.lineCount() ? ScrollPos{line, row} : ScrollPos{line + 1, 0};
    }
    below += height;
  }
  return {};
}

void CompactLogView::UpdateScrollRange() {
  ShowScrollBarWhenSurelyNeeded();
  // Showing or hiding the scroll bar changes the width the text wraps to,
  // and so where the bottom is; the second pass settles it.
  for (int pass = 0; pass < 3; ++pass) {
    const int width = viewport()->width();
    bottom_ = ComputeBottom();
    if (follow_ || top_ > bottom_) top_ = bottom_;
    if (top_.line < store_.Count()) top_.row = std::min(top_.row, std::max(0, Layout(top_.line).lineCount() - 1));
    SyncScrollBar();
    if (viewport()->width() == width) break;
  }
}

// Every line takes at least a row: when that many rows cannot fit, the bar
// will show, and showing it before the lines are laid out spares laying
// them out at a width they would not keep (a start with history, a log
// filling up).
void CompactLogView::ShowScrollBarWhenSurelyNeeded() {
  QScrollBar* bar = verticalScrollBar();
  if (!isVisible() || bar->isVisibleTo(this)) return;
  if (static_cast<qreal>(store_.Count()) * QFontMetricsF(font()).height() <= viewport()->height()) return;
  syncing_ = true;
  {
    // A stand-in range until the lines are laid out: nobody is told of it.
    const QSignalBlocker quiet(bar);
    bar->setRange(0, std::max(1, bar->maximum()));
  }
  // Setting the policy lays the bar out now rather than in a later turn.
  setVerticalScrollBarPolicy(verticalScrollBarPolicy());
  syncing_ = false;
}

void CompactLogView::SyncScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  // The last step of the bar is the exact bottom, rows included.
  const qsizetype max_line = bottom_.line + (bottom_.row > 0 ? 1 : 0);
  const int maximum = static_cast<int>(std::min<qsizetype>(max_line, INT_MAX));
  const qsizetype shown = std::max<qsizetype>(1, store_.Count() - bottom_.line - 1);
  syncing_ = true;
  bar->setRange(0, maximum);
  bar->setPageStep(static_cast<int>(std::min<qsizetype>(shown, INT_MAX)));
  bar->setSingleStep(1);
  bar->setValue(top_ == bottom_ ? maximum : static_cast<int>(std::min<qsizetype>(top_.line, INT_MAX)));
  syncing_ = false;
}

void CompactLogView::SetTop(ScrollPos pos) {
  top_ = std::min(pos, bottom_);
  follow_ = top_ == bottom_;
  SyncScrollBar();
  viewport()->update();
}

void CompactLogView::scrollContentsBy(int, int) {
  if (syncing_) return;
  const QScrollBar* bar = verticalScrollBar();
  SetTop(bar->value() >= bar->maximum() ? bottom_ : ScrollPos{bar->value(), 0});
}

void CompactLogView::ScrollRows(int rows) {
  ScrollPos pos = top_;
  for (; rows > 0 && pos < bottom_; --rows) {
    if (pos.row + 1 < Layout(pos.line).lineCount()) {
      ++pos.row;
    } else {
      pos = {pos.line + 1, 0};
    }
  }
  for (; rows < 0 && pos > ScrollPos{}; ++rows) {
    if (pos.row > 0) {
      --pos.row;
    } else {
      pos = {pos.line - 1, std::max(0, Layout(pos.line - 1).lineCount() - 1)};
    }
  }
  SetTop(pos);
}

void CompactLogView::ScrollToLine(qsizetype line) { SetTop({std::clamp<qsizetype>(line, 0, store_.Count()), 0}); }

void CompactLogView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const qreal view_height = viewport()->height();
  qreal y = -RowTop(top_);
  for (qsizetype line = top_.line; line < store_.Count() && y < view_height; ++line) {
    const QTextLayout& layout = Layout(line);
    const QList<QTextLayout::FormatRange> selections = Decorations(line);
    painter.setPen(QColor::fromRgba(store_.Color(line)));
    layout.draw(&painter, QPointF(kMargin, y), selections);
    y += LayoutHeight(layout);
  }
}

LogPosition CompactLogView::PositionAt(QPoint point) const {
  const qsizetype count = store_.Count();
  if (count == 0) return {};
  const qreal view_height = viewport()->height();
  const qreal target = std::clamp<qreal>(point.y(), 0, std::max<qreal>(0, view_height - 1));
  qreal y = -RowTop(top_);
  for (qsizetype line = top_.line; line < count; ++line) {
    const QTextLayout& layout = Layout(line);
    const qreal height = LayoutHeight(layout);
    if (target < y + height || line == count - 1 || y + height >= view_height) {
      int row = 0;
      while (row + 1 < layout.lineCount() && target >= y + layout.lineAt(row + 1).y()) ++row;
      if (layout.lineCount() == 0) return {line, 0};
      return {line, layout.lineAt(row).xToCursor(point.x() - kMargin)};
    }
    y += height;
  }
  return {count - 1, store_.Length(count - 1)};
}

QRect CompactLogView::CharacterRect(LogPosition position) const {
  if (position.line < top_.line || position.line >= store_.Count()) return {};
  const qreal view_height = viewport()->height();
  qreal y = -RowTop(top_);
  for (qsizetype line = top_.line; line <= position.line && y < view_height; ++line) {
    const QTextLayout& layout = Layout(line);
    if (line == position.line) {
      const QTextLine row = layout.lineForTextPosition(static_cast<int>(position.column));
      if (!row.isValid()) return {};
      const qreal x = row.cursorToX(static_cast<int>(position.column));
      const qreal next = row.cursorToX(static_cast<int>(position.column) + 1);
      const QRectF box(kMargin + x, y + row.y(), std::max<qreal>(1, next - x), row.height());
      return box.bottom() < 0 || box.top() >= view_height ? QRect() : box.toAlignedRect();
    }
    y += LayoutHeight(layout);
  }
  return {};
}

void CompactLogView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A hidden view lays nothing out: its first resize comes just before it
  // shows, and the show lays out once at the width it shows with.
  if (!syncing_ && isVisible()) UpdateScrollRange();
}

void CompactLogView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    layouts_.Clear();
    UpdateScrollRange();
  }
}

// --- scrolling by keys and wheel

void CompactLogView::keyPressEvent(QKeyEvent* event) {
  if (LinkKeyPress(event)) return;
  const int page = std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing()) - 1);
  if (event->matches(QKeySequence::Copy)) {
    Copy();
  } else if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
  } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
    SetTop({});
  } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
    SetTop(bottom_);
  } else if (event->key() == Qt::Key_Up) {
    ScrollRows(-1);
  } else if (event->key() == Qt::Key_Down) {
    ScrollRows(1);
  } else if (event->key() == Qt::Key_PageUp) {
    ScrollRows(-page);
  } else if (event->key() == Qt::Key_PageDown) {
    ScrollRows(page);
  } else {
    event->ignore();  // read-only: typing goes nowhere
  }
}

void CompactLogView::wheelEvent(QWheelEvent* event) {
  wheel_remainder_ += event->angleDelta().y();
  const int steps = wheel_remainder_ / QWheelEvent::DefaultDeltasPerStep;
  wheel_remainder_ -= steps * QWheelEvent::DefaultDeltasPerStep;
  if (steps != 0) ScrollRows(-steps * QApplication::wheelScrollLines());
  event->accept();
}

}  // namespace kestrovia
