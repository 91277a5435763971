// The view's second job: the selection (mouse, keys, select all), copying
// it, its context menu, and the text read as one string for that and for
// assistive technology. Showing the lines is compact_log_view.cpp's.
#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <utility>
#include <climits>

#include "log/compact_log_view.h"

namespace kestrovia {

// --- selection and copy

QString CompactLogView::SelectedText() const {
  const LogPosition start = SelectionStart();
  const LogPosition end = SelectionEnd();
  if (start == end) return {};
  return TextFromTo(start, end);
}

// The text from one position to a later one, lines joined with newlines.
QString CompactLogView::TextFromTo(LogPosition from, LogPosition to) const {
  QString text;
  for (qsizetype line = from.line; line <= to.line; ++line) {
    if (line > from.line) text += u'\n';
    const QString whole = store_.Text(line);
    const qsizetype a = line == from.line ? from.column : 0;
    const qsizetype b = line == to.line ? to.column : whole.size();
    text += QStringView(whole).mid(a, b - a);
  }
  return text;
}

// The anchor stays where the selection began and the cursor may lie before it; SelectionStart and
// SelectionEnd put the two in order.
void CompactLogView::Select(LogPosition anchor, LogPosition cursor) {
  const auto clamp = [this](LogPosition p) {
    // With no lines the upper bound below would be -1, and std::clamp is undefined when its bounds
    // are reversed.
    if (store_.Count() == 0) return LogPosition{};
    p.line = std::clamp<qsizetype>(p.line, 0, store_.Count() - 1);
    // The line has to be clamped first, since its length bounds the column. A column equal to the
    // length is valid: it is the place after the last character.
    p.column = std::clamp<qsizetype>(p.column, 0, store_.Length(p.line));
    return p;
  };
  anchor_ = clamp(anchor);
  cursor_ = clamp(cursor);
  viewport()->update();
  // The offsets are worked out only when assistive technology listens, and capped because the
  // event takes int while offsets are 64-bit.
  if (QAccessible::isActive()) {
    QAccessibleTextSelectionEvent changed(this, static_cast<int>(std::min<qint64>(OffsetOf(SelectionStart()), INT_MAX)),
                                          static_cast<int>(std::min<qint64>(OffsetOf(SelectionEnd()), INT_MAX)));
    QAccessible::updateAccessibility(&changed);
  }
}

void CompactLogView::SelectAll() {
  const qsizetype last = store_.Count() - 1;
  Select({}, last < 0 ? LogPosition{} : LogPosition{last, store_.Length(last)});
}

void CompactLogView::Copy() const {
  // With nothing selected the clipboard keeps what it holds.
  if (HasSelection()) QGuiApplication::clipboard()->setText(ClipboardText());
}

// Breaks within a line are plain newlines to other programs.
QString CompactLogView::ClipboardText() const {
  // Only the copy is changed: a line appended as "a\r\nb" is stored with one LineSeparator and
  // copied as "a\nb".
  QString text = SelectedText();
  text.replace(QChar::LineSeparator, u'\n');
  return text;
}

void CompactLogView::PublishPrimarySelection() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (HasSelection() && clipboard->supportsSelection()) clipboard->setText(ClipboardText(), QClipboard::Selection);
}

QMenu* CompactLogView::CreateContextMenu(QWidget* parent, std::optional<LogPosition> at) {
  auto* menu = new QMenu(parent);
  if (const std::optional<LogLink> link = at ? LinkAt(*at) : std::nullopt) {
    // The actions run after this block has ended, so they capture their own copy of the address.
    const QUrl url = link->url;
    menu->addAction(QStringLiteral("Otevřít odkaz"), this, [this, url] { open_link_(url); });
    menu->addAction(QStringLiteral("Kopírovat odkaz"), this,
                    [url] { QGuiApplication::clipboard()->setText(url.toString(QUrl::FullyEncoded)); });
    menu->addSeparator();
  }
  QAction* copy = menu->addAction(QStringLiteral("Kopírovat"), this, &CompactLogView::Copy);
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(HasSelection());
  QAction* all = menu->addAction(QStringLiteral("Vybrat vše"), this, &CompactLogView::SelectAll);
  all->setShortcut(QKeySequence::SelectAll);
  all->setEnabled(store_.Count() > 0);
  return menu;
}

// From the keyboard the menu is the selection's, from the mouse the point's.
void CompactLogView::contextMenuEvent(QContextMenuEvent* event) {
  std::optional<LogPosition> at;
  QPoint where = event->globalPos();
  if (event->reason() == QContextMenuEvent::Keyboard) {
    at = SelectionStart();
    const QRect box = CharacterRect(*at);
    // The box is empty when the selection starts outside the view; the menu then opens at the
    // event's own position.
    if (!box.isEmpty()) where = viewport()->mapToGlobal(box.bottomLeft());
  } else {
    qsizetype line = 0;
    const QPoint point = viewport()->mapFromGlobal(event->globalPos());
    if (const auto link = LinkAtPoint(point, &line)) at = LogPosition{line, link->start};
  }
  QMenu* menu = CreateContextMenu(this, at);
  // popup() returns at once, so the menu must outlive this call; without the attribute each closed
  // menu would stay a child of the view.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(where);
}

// --- the text as one string

qint64 CompactLogView::OffsetOf(LogPosition position) const {
  // With the lines "ab" and "cde" the second starts at offset 3, past the newline, so {1, 2} gives
  // 5; PositionOfOffset turns 5 back into {1, 2}.
  return store_.OffsetOfLine(position.line) + position.column;
}

LogPosition CompactLogView::PositionOfOffset(qint64 offset) const {
  if (store_.Count() == 0) return {};
  offset = std::clamp<qint64>(offset, 0, store_.CharacterCount());
  const qsizetype line = store_.LineAtOffset(offset);
  return {line, static_cast<qsizetype>(offset - store_.OffsetOfLine(line))};
}

QString CompactLogView::TextBetween(qint64 start, qint64 end) const {
  start = std::clamp<qint64>(start, 0, store_.CharacterCount());
  // Taking the clamped start as lower bound makes a reversed range empty: 8 to 3 becomes 8 to 8.
  end = std::clamp<qint64>(end, start, store_.CharacterCount());
  if (start == end) return {};
  return TextFromTo(PositionOfOffset(start), PositionOfOffset(end));
}

// --- selecting with the mouse and the keys

bool CompactLogView::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // Copy and select all belong to the log while it has the focus.
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
      // Accepting the override makes Qt send the key on to keyPressEvent instead of firing a
      // matching shortcut elsewhere in the window.
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void CompactLogView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const QPoint point = event->position().toPoint();
  qsizetype line = 0;
  const auto link = LinkAtPoint(point, &line);
  // The place is kept rather than the address, so a release on another link to the same address
  // opens nothing.
  pressed_link_ = link ? std::optional(LogPosition{line, link->start}) : std::nullopt;
  const LogPosition at = PositionAt(point);
  // Shift extends from the old anchor; a plain press collapses the selection to the point, which
  // lets the release tell a click from a drag.
  Select(event->modifiers() & Qt::ShiftModifier ? anchor_ : at, at);
  selecting_ = true;
}

void CompactLogView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  // Mouse tracking sends moves with no button held too; those only choose the pointer shape.
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) {
    viewport()->setCursor(LinkAtPoint(point, nullptr) ? Qt::PointingHandCursor : Qt::IBeamCursor);
    return;
  }
  // Dragging past an edge scrolls the text under the pointer.
  if (point.y() < 0) ScrollRows(-1);
  // Each move event scrolls one row, before PositionAt is asked, so the selection reaches the row
  // just uncovered.
  if (point.y() >= viewport()->height()) ScrollRows(1);
  Select(anchor_, PositionAt(point));
}

// A click on a link, pressed and let go on it without selecting, opens it.
void CompactLogView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  selecting_ = false;
  PublishPrimarySelection();
  // Cleared on every left release, so the release ending a double click, which sets no pressed
  // link, opens nothing again.
  const std::optional<LogPosition> pressed = std::exchange(pressed_link_, std::nullopt);
  if (!pressed || HasSelection()) return;
  qsizetype line = 0;
  const auto link = LinkAtPoint(event->position().toPoint(), &line);
  if (link && LogPosition{line, link->start} == *pressed) open_link_(link->url);
}

void CompactLogView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || store_.Count() == 0) return;
  const LogPosition at = PositionAt(event->position().toPoint());
  const QString text = store_.Text(at.line);
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
  words.setPosition(at.column);
  // In "foo bar" column 5 steps back to 4, giving 4 to 7. Column 4 is already a boundary and is
  // kept, as stepping back would take in the space. At the end, column 7, it does step back, so
  // the last word is selected.
  qsizetype from = words.isAtBoundary() && at.column < text.size() ? at.column : words.toPreviousBoundary();
  words.setPosition(at.column);
  qsizetype to = words.toNextBoundary();
  // The finder returns -1 when no boundary is left, as on an empty line, where both ends become 0
  // and nothing is selected.
  if (from < 0) from = 0;
  if (to < 0) to = text.size();
  Select({at.line, from}, {at.line, to});
  PublishPrimarySelection();
}

}  // namespace kestrovia
