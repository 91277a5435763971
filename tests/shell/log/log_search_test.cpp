// The fold that makes the search blind to case and diacritics, and the
// search over the log's stored lines, against plain QString searches.
#include <QRandomGenerator>
#include <QTest>
#include <vector>

#include "log/log_line_store.h"
#include "log/log_search.h"
#include "log/text_fold.h"
#include "protocol/cp1250.h"

using namespace kestrovia;

namespace {

// Every match, left to right and not overlapping, found the slow way.
std::vector<LogMatch> ReferenceMatches(const std::vector<QString>& lines, const QString& needle) {
  std::vector<LogMatch> all;
  const QString folded_needle = FoldText(needle);
  if (folded_needle.isEmpty()) return all;
  for (qsizetype line = 0; line < static_cast<qsizetype>(lines.size()); ++line) {
    const QString folded = FoldText(lines[static_cast<std::size_t>(line)]);
    for (qsizetype at = folded.indexOf(folded_needle); at >= 0;
         at = folded.indexOf(folded_needle, at + folded_needle.size()))
      all.push_back({line, at});
  }
  return all;
}

// Lines over a small alphabet, so that matches are frequent: letters with
// and without accents in both cases, a space, and a few characters the
// code page lacks, so that some lines are stored wide.
QString RandomText(QRandomGenerator& random, int max_length) {
  static const QString alphabet = QStringLiteral("aáAÁcčČCeěÉ ßłŁxΣσ\u2028ǎ");
  QString text;
  const int length = static_cast<int>(random.bounded(max_length + 1));
  for (int i = 0; i < length; ++i) text += alphabet[static_cast<qsizetype>(random.bounded(alphabet.size()))];
  return text;
}

}  // namespace

class LogSearchTest : public QObject {
  Q_OBJECT

 private slots:
  void FoldsCzechAndSlovakLetters_data() {
    QTest::addColumn<QString>("letters");
    QTest::addColumn<QString>("folded");
    QTest::newRow("small") << QStringLiteral("áäčďéěíĺľňóôŕřšťúůýž") << QStringLiteral("aacdeeillnoorrstuuyz");
    QTest::newRow("capitals") << QStringLiteral("ÁÄČĎÉĚÍĹĽŇÓÔŔŘŠŤÚŮÝŽ") << QStringLiteral("aacdeeillnoorrstuuyz");
    QTest::newRow("the rest of Windows-1250")
        << QStringLiteral("ąćęłńśźżőűăâîşţçëöüĄĆĘŁŃŚŹŻŐŰĂÂÎŞŢÇËÖÜđĐ")
        << QStringLiteral("acelnszzouaaistceouacelnszzouaaistceoudd");
    QTest::newRow("no base letter, only lowered") << QStringLiteral("ßÆæŒœ") << QStringLiteral("ßææœœ");
    QTest::newRow("ASCII and signs") << QStringLiteral("Ahoj, SVĚTE! 1+1=2 [x] ~") << QStringLiteral("ahoj, svete! 1+1=2 [x] ~");
    QTest::newRow("typed as on a plain keyboard") << QStringLiteral("„Ahoj“ ‚x‘ ’ a–b—c\u00A0d")
                                                  << QStringLiteral("\"ahoj\" 'x' ' a-b-c d");
    QTest::newRow("other scripts lowered") << QStringLiteral("ΣΑΒ ПРИВЕТ") << QStringLiteral("σαβ привет");
    QTest::newRow("surrogates kept") << QStringLiteral("\U0001F600") << QStringLiteral("\U0001F600");
  }
  void FoldsCzechAndSlovakLetters() {
    QFETCH(QString, letters);
    QFETCH(QString, folded);
    QCOMPARE(FoldText(letters), folded);
  }

  // Against Qt's own Unicode data, over every UTF-16 unit: folding is
  // idempotent, blind to case, and takes a Latin letter to the base letter
  // of its canonical decomposition (the letters with a stroke, which have
  // none, go to the letter they are written over).
  void FoldAgreesWithUnicode() {
    const QString stroked = QStringLiteral("ØøĐđĦħıĿŀŁłŦŧſ");
    for (char32_t u = 0; u <= 0xFFFF; ++u) {
      const auto unit = static_cast<char16_t>(u);
      const char16_t folded = FoldChar(unit);
      QCOMPARE(FoldChar(folded), folded);
      const char32_t lower = QChar::toLower(u);
      if (lower <= 0xFFFF && !QChar::isSurrogate(u)) QCOMPARE(FoldChar(static_cast<char16_t>(lower)), folded);
      const QChar c(unit);
      if (u >= 0xC0 && u < 0x180 && !stroked.contains(c) && c.decompositionTag() == QChar::Canonical) {
        QCOMPARE(folded, FoldChar(c.decomposition().at(0).unicode()));
      }
    }
  }

  void ByteFoldsMatchCharacterFolds() {
    const auto& table = Cp1250Table();
    const auto& folds = FoldedCp1250Bytes();
    for (int b = 0; b < 256; ++b) QCOMPARE(table[folds[b]], FoldChar(table[b]));
  }

  void FindsRegardlessOfCaseAndAccents_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<QList<qsizetype>>("columns");
    using L = QList<qsizetype>;
    QTest::newRow("plain needle, accented line") << QStringLiteral("Příliš žluťoučký kůň") << QStringLiteral("zlutoucky") << L{7};
    QTest::newRow("accented needle, plain line") << QStringLiteral("prilis zlutoucky kun") << QStringLiteral("KŮŇ") << L{17};
    QTest::newRow("not overlapping") << QStringLiteral("aaaa") << QStringLiteral("aa") << L{0, 2};
    QTest::newRow("whole line") << QStringLiteral("Ťuk") << QStringLiteral("tUK") << L{0};
    QTest::newRow("longer than the line") << QStringLiteral("ab") << QStringLiteral("abc") << L{};
    QTest::newRow("a needle the code page lacks") << QStringLiteral("ahoj") << QStringLiteral("ǎhoj") << L{};
    QTest::newRow("wide line") << QStringLiteral("Σ Čau čau") << QStringLiteral("cau") << L{2, 6};
    QTest::newRow("break within a line") << QStringLiteral("a\u2028B") << QStringLiteral("\u2028b") << L{1};
  }
  void FindsRegardlessOfCaseAndAccents() {
    QFETCH(QString, line);
    QFETCH(QString, needle);
    QFETCH(QList<qsizetype>, columns);
    LogLineStore store;
    store.Append(line, 0);
    const LogSearch search(needle);
    std::vector<qsizetype> found;
    store.VisitLines(0, false, [&](qsizetype, const LogLineStore::RawLine& raw) {
      found = search.MatchesIn(raw);
      return false;
    });
    QCOMPARE(QList<qsizetype>(found.begin(), found.end()), columns);
  }

  // Generated logs and needles: every match the store's search finds, and
  // every step forwards and backwards from any position, agree with a plain
  // search of the folded QStrings.
  void AgreesWithPlainSearch() {
    QRandomGenerator random(2512);
    for (int round = 0; round < 200; ++round) {
      LogLineStore store;
      std::vector<QString> lines;
      const int count = 1 + static_cast<int>(random.bounded(round % 10 == 0 ? 9000 : 40));
      for (int i = 0; i < count; ++i) {
        lines.push_back(RandomText(random, 12));
        store.Append(lines.back(), 0);
      }
      const QString needle = RandomText(random, 3);
      const LogSearch search(needle);
      const auto expected = ReferenceMatches(lines, needle);

      std::vector<LogMatch> found;
      store.VisitLines(0, false, [&](qsizetype line, const LogLineStore::RawLine& raw) {
        for (qsizetype column : search.MatchesIn(raw)) found.push_back({line, column});
        return true;
      });
      QCOMPARE(found, expected);

      qsizetype total = 0;
      qsizetype before = 0;
      const LogMatch mark{static_cast<qsizetype>(random.bounded(count)), static_cast<qsizetype>(random.bounded(13))};
      for (qsizetype first = 0; first < count;) first = search.Count(store, first, 1 + random.bounded(5000), total, mark, &before);
      QCOMPARE(total, static_cast<qsizetype>(expected.size()));
      QCOMPARE(before, std::count_if(expected.begin(), expected.end(), [&](const LogMatch& m) { return m < mark; }));

      for (int probe = 0; probe < 5; ++probe) {
        const LogMatch from{static_cast<qsizetype>(random.bounded(count)), static_cast<qsizetype>(random.bounded(13))};
        const auto next = search.Find(store, from, false);
        const auto previous = search.Find(store, from, true);
        if (expected.empty()) {
          QVERIFY(!next && !previous);
          continue;
        }
        const auto after = std::lower_bound(expected.begin(), expected.end(), from);
        QCOMPARE(next, std::optional(after == expected.end() ? expected.front() : *after));
        QCOMPARE(previous, std::optional(after == expected.begin() ? expected.back() : *(after - 1)));
      }
    }
  }

  // Long repetitive lines and texts built to defeat a skipping search
  // ("b" and many "a" in lines of "a"): the same matches as the plain
  // search, in lines stored narrow and wide.
  void AgreesOnRepetitiveLinesAndTexts() {
    QRandomGenerator random(2525);
    const auto repeat = [](const QString& piece, qsizetype times) { return piece.repeated(times); };
    for (int round = 0; round < 300; ++round) {
      const QString unit = QStringList{"a", "á", "ab", "aab", "aáA"}[random.bounded(5)];
      const QString wide = round % 2 ? QStringLiteral("Σ") : QString();
      std::vector<QString> lines;
      LogLineStore store;
      for (int i = 0; i < 4; ++i) {
        QString line = repeat(unit, random.bounded(1, 400));
        if (random.bounded(2)) line.insert(random.bounded(line.size() + 1), QStringLiteral("b"));
        lines.push_back(line + repeat(unit, random.bounded(100)) + wide);
        store.Append(lines.back(), 0);
      }
      const QString needle = QStringList{"b", "", "ba"}[random.bounded(3)] + repeat(unit, random.bounded(1, 120)) +
                             QStringList{"", "b", "a"}[random.bounded(3)];
      const LogSearch search(needle);
      std::vector<LogMatch> found;
      store.VisitLines(0, false, [&](qsizetype line, const LogLineStore::RawLine& raw) {
        for (qsizetype column : search.MatchesIn(raw)) found.push_back({line, column});
        return true;
      });
      QCOMPARE(found, ReferenceMatches(lines, needle));
    }
    // What once took seconds a keystroke: 2000 lines of 4000 "a", and one
    // line where the text does stand, at the end.
    LogLineStore store;
    for (int i = 0; i < 2000; ++i) store.Append(QString(4000, u'a'), 0);
    store.Append(QString(4000, u'a') + "b" + QString(2000, u'a'), 0);
    const LogSearch search("b" + QString(2000, u'a'));
    qsizetype total = 0;
    search.Count(store, 0, store.Count(), total);
    QCOMPARE(total, 1);
    QCOMPARE(search.Find(store, {}, false), std::optional(LogMatch{2000, 4000}));
  }

  void EmptyNeedleOrLogFindsNothing() {
    LogLineStore store;
    QVERIFY(!LogSearch(QStringLiteral("a")).Find(store, {}, false));
    store.Append(QStringLiteral("abc"), 0);
    QVERIFY(!LogSearch(QString()).Find(store, {}, false));
    qsizetype total = 0;
    QCOMPARE(LogSearch(QString()).Count(store, 0, 10, total), 1);
    QCOMPARE(total, 0);
  }
};

QTEST_APPLESS_MAIN(LogSearchTest)
#include "log_search_test.moc"
