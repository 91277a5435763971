/*
 * Computes each child's rectangle from its designed one plus the container's growth since the
 * design, one axis at a time. AddWidget and addItem fill items_, ScaleDesign rescales the design,
 * and setGeometry runs Place for each item. As the designed rectangles are kept apart from the
 * placed ones, clamping in a small container is undone when it grows again.
 */
#include "anchor_layout.h"

#include <QWidget>
#include <algorithm>

#include "form_style.h"

namespace kestrovia {
namespace {

// One axis: start and length at the actual extent of the container.
void PlaceAxis(int& start, int& length, bool near, bool far, int growth) {
  // Growth is negative in a container smaller than designed: a length of 100 becomes 130 at growth
  // 30, and 0 at growth -120. Without the far anchor nothing changes.
  if (near && far) {
    length = std::max(0, length + growth);
  } else if (far) {
    start += growth;
  }
}

}  // namespace

AnchorLayout::AnchorLayout(QWidget* container, QSize designed) : QLayout(container), designed_(designed) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
}

AnchorLayout::~AnchorLayout() {
  // The layout owns its items but not the widgets in them; deleting a QWidgetItem leaves its
  // widget alone.
  for (const Item& entry : items_) delete entry.item;
}

void AnchorLayout::AddWidget(QWidget* widget, QRect designed, Anchors anchors) {
  addChildWidget(widget);
  items_.push_back({new QWidgetItem(widget), designed, anchors});
  widget->setGeometry(designed);
  invalidate();
}

void AnchorLayout::ScaleDesign(double scale) {
  // Size and rectangles must scale together, as growth is measured against designed_. A second
  // call multiplies the already scaled design.
  designed_ = Scaled(designed_, scale);
  for (Item& entry : items_) entry.designed = Scaled(entry.designed, scale);
  invalidate();
}

void AnchorLayout::addItem(QLayoutItem* item) {
  items_.push_back({item, item->geometry(), Anchor::kLeft | Anchor::kTop});
}

QLayoutItem* AnchorLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index).item : nullptr;
}

QLayoutItem* AnchorLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  // Ownership passes to the caller, since the destructor no longer sees the item.
  return items_.takeAt(index).item;
}

QRect AnchorLayout::Place(QRect rect, Anchors anchors, QSize designed, QSize actual) {
  int x = rect.x(), y = rect.y(), width = rect.width(), height = rect.height();
  // Designed 200 wide and now 260, a right-anchored x of 150 becomes 210.
  PlaceAxis(x, width, anchors.testFlag(Anchor::kLeft), anchors.testFlag(Anchor::kRight),
            actual.width() - designed.width());
  PlaceAxis(y, height, anchors.testFlag(Anchor::kTop), anchors.testFlag(Anchor::kBottom),
            actual.height() - designed.height());
  return {x, y, width, height};
}

void AnchorLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  for (const Item& entry : items_) {
    const QRect placed = Place(entry.designed, entry.anchors, designed_, rect.size()).translated(rect.topLeft());
    // The widget takes its rectangle as designed, below its own size hints too.
    if (QWidget* widget = entry.item->widget()) {
      widget->setGeometry(placed);
    } else {
      entry.item->setGeometry(placed);
    }
  }
}

}  // namespace kestrovia
