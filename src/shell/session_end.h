#pragma once
// Tells an end of the desktop session apart from the user closing the main
// window. When the session ends, the platform asks the application to quit
// (a Quit event to the application object), which closes every window: those
// closes must not save. The program itself never sends that event; closing
// the main window ends it by other means.
#include <QObject>

namespace kestrovia {

class SessionEnd : public QObject {
 public:
  explicit SessionEnd(QObject* parent = nullptr);
  bool Ending() const { return ending_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool ending_ = false;
};

}  // namespace kestrovia
