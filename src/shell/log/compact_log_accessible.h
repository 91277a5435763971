#pragma once
// What screen readers see of the compact log: read-only multi-line text,
// the lines joined with "\n", with its selection and the colour per line.
#include <QAccessibleWidget>

namespace kestrovia {

class CompactLogView;

// Makes Qt hand out the interface below for every CompactLogView.
void InstallCompactLogAccessibility();

class CompactLogAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit CompactLogAccessible(CompactLogView* view);

  void* interface_cast(QAccessible::InterfaceType type) override;
  QAccessible::State state() const override;
  using QAccessibleWidget::text;

  void selection(int selection_index, int* start_offset, int* end_offset) const override;
  int selectionCount() const override;
  void addSelection(int start_offset, int end_offset) override;
  void removeSelection(int selection_index) override;
  void setSelection(int selection_index, int start_offset, int end_offset) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int start_offset, int end_offset) const override;
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start_offset,
                       int* end_offset) const override;
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start_offset,
                           int* end_offset) const override;
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start_offset,
                          int* end_offset) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int start_index, int end_index) override;
  QString attributes(int offset, int* start_offset, int* end_offset) const override;

 private:
  CompactLogView* View() const;
};

}  // namespace kestrovia
