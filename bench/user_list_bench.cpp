// Replacing the main window's user list with 100,000 nicks: the model reset,
// the view's layout and one paint of the window, against the same list in
// Qt's stock string-list model on a plain list view.
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QStringListModel>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "Umain.h"
#include "qt_tcp_client.h"
#include "settings/settings_store.h"

using namespace kestrovia;

namespace {

constexpr int kNicks = 100000;
constexpr int kRounds = 7;

class NothingStored : public SettingsStore {
 public:
  bool LoadSettings(IWindowPlacement&, TOptions&) override { return false; }
  void SaveSettings(const IWindowPlacement&, const TOptions&) override {}
};

std::vector<Bytes> Nicks(int round) {
  std::vector<Bytes> nicks;
  nicks.reserve(kNicks);
  for (int i = 0; i < kNicks; ++i) nicks.push_back("u\x9Eivatel" + std::to_string(round * kNicks + i));
  return nicks;
}

template <class Replace>
double MedianMs(QWidget& shown, Replace replace) {
  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<Bytes> nicks = Nicks(round);
    QElapsedTimer timer;
    timer.start();
    replace(std::move(nicks));
    shown.grab();  // lays the list out and paints it
    QCoreApplication::processEvents();
    times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  std::nth_element(times.begin(), times.begin() + kRounds / 2, times.end());
  return times[kRounds / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);

  TForm1 form(std::make_unique<NothingStored>(), std::make_unique<QtTcpClient>());
  form.show();
  const double ours = MedianMs(form, [&](std::vector<Bytes> nicks) { form.ReplaceUserList(std::move(nicks)); });

  QStringListModel stock_model;
  QListView stock_view;
  stock_view.setUniformItemSizes(true);
  stock_view.setModel(&stock_model);
  stock_view.resize(107, 306);
  stock_view.show();
  const double stock = MedianMs(stock_view, [&](std::vector<Bytes> nicks) {
    QStringList list;
    list.reserve(kNicks);
    for (const Bytes& nick : nicks) list.push_back(QString::fromLatin1(nick.data(), static_cast<qsizetype>(nick.size())));
    stock_model.setStringList(list);
  });

  std::printf("BENCH|user list|replace 100,000 nicks, laid out and painted|%.4g|ms|QStringListModel|%.4g|%.3f|"
              "under 100 ms|%s\n",
              ours, stock, ours / stock, ours < 100.0 ? "yes" : "no");
  return 0;
}
