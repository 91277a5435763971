#pragma once
// Places child widgets at their designed pixel rectangles and keeps each at
// its designed distance to the edges it is anchored to: anchored left and
// right it stretches with the container, anchored right only it moves.
#include <QLayout>
#include <QList>
#include <QRect>

namespace kestrovia {

enum class Anchor { kLeft = 1, kTop = 2, kRight = 4, kBottom = 8 };
Q_DECLARE_FLAGS(Anchors, Anchor)
Q_DECLARE_OPERATORS_FOR_FLAGS(Anchors)

class AnchorLayout : public QLayout {
 public:
  // `designed` is the container's size that the rectangles were drawn in.
  AnchorLayout(QWidget* container, QSize designed);
  ~AnchorLayout() override;

  void AddWidget(QWidget* widget, QRect designed, Anchors anchors);
  // Multiplies the design (the container's size and every rectangle) by
  // `scale`, for a font that needs more room than the designed one.
  void ScaleDesign(double scale);

  void addItem(QLayoutItem* item) override;  // kept at its current place, anchored left and top
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QSize sizeHint() const override { return designed_; }
  QSize minimumSize() const override { return {0, 0}; }
  void setGeometry(const QRect& rect) override;

  // Where a rectangle designed in `designed` goes in a container of `actual` size.
  static QRect Place(QRect rect, Anchors anchors, QSize designed, QSize actual);

 private:
  struct Item {
    QLayoutItem* item;
    QRect designed;
    Anchors anchors;
  };
  QList<Item> items_;
  QSize designed_;
};

}  // namespace kestrovia
