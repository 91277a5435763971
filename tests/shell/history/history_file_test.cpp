// The history file: records written and read back, the bound on its size,
// a tail torn by a kill, damaged files, and the file's name for a server.
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

#include "history/history_file.h"
#include "history/history_format.h"
#include "history/history_writer.h"

namespace kestrovia {

bool operator==(const HistoryLine& a, const HistoryLine& b) {
  return a.arrived_ms == b.arrived_ms && a.color == b.color && a.text == b.text;
}

char* toString(const HistoryLine& line) {
  return qstrdup(QByteArray::number(line.arrived_ms) + " #" + QByteArray::number(line.color, 16) + " " +
                 line.text.toUtf8().toPercentEncoding());
}

}  // namespace kestrovia

using namespace kestrovia;

namespace {

constexpr quint32 kSeed = 25;
// From 1970 to the end of 9999, the years a record's four digits hold (a
// day short, for the offsets from UTC).
constexpr qint64 kLatestMs = 253402300799999 - 86'400'000;

// Texts an adversary would pick: escapes and what looks like them, breaks,
// controls, letters beyond the BMP, the separator, a record inside a record.
QString GeneratedText(QRandomGenerator& random) {
  static const QString kPieces[] = {
      QStringLiteral("\\"),
      QStringLiteral("\uFEFF"),  // a byte order mark at the start is text too
      QStringLiteral("\\n"),
      QStringLiteral("\\x0"),
      QStringLiteral("\n"),
      QStringLiteral("\r\n"),
      QStringLiteral("\r"),
      QStringLiteral("\t"),
      QStringLiteral("\x1b[31m"),
      QStringLiteral("\x7f"),
      QStringLiteral("#"),
      QStringLiteral(" "),
      QStringLiteral("Žluťoučký kůň"),
      QStringLiteral("— předchozí relace —"),
      QStringLiteral("2026-12-25T20:54:54.123+01:00 #808080 a record\n"),
      QStringLiteral("# Kestrovia history 1"),
      QString::fromUcs4(U"\U0001F600\U00010348"),
  };
  QString text;
  const int parts = random.bounded(8);
  for (int i = 0; i < parts; ++i) {
    switch (random.bounded(3)) {
      case 0:
        text += kPieces[random.bounded(static_cast<int>(std::size(kPieces)))];
        break;
      case 1:
        // A control, C0 (never NUL) or C1.
        text +=
            QChar(static_cast<char16_t>(random.bounded(2) ? 1 + random.bounded(0x20) : 0x80 + random.bounded(0x20)));
        break;
      default: {
        char32_t code = 0;
        do code = static_cast<char32_t>(1 + random.bounded(0x10FFFF));
        while (code >= 0xD800 && code <= 0xDFFF);  // no lone surrogates: UTF-8 has none
        text += QString::fromUcs4(&code, 1);
      }
    }
  }
  return text;
}

HistoryLine GeneratedLine(QRandomGenerator& random) {
  return {static_cast<qint64>(random.bounded(quint64(kLatestMs) + 1)),
          qRgb(random.bounded(256), random.bounded(256), random.bounded(256)), GeneratedText(random)};
}

// Whether UTF-8 `bytes` hold a control a terminal would act on (C0 but the
// tab, DEL, C1).
bool HasControl(QByteArrayView bytes) {
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) < 0xa0) return true;
  }
  return false;
}

QByteArray Header() { return QByteArray(kHistoryHeader.data(), kHistoryHeader.size()) + '\n'; }

QByteArray Records(const std::vector<HistoryLine>& lines, int offset_s = 3600) {
  QByteArray out = Header();
  for (const auto& line : lines) AppendRecord(out, line, offset_s);
  return out;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<HistoryLine> All(const HistoryFile& file, bool* ok = nullptr) {
  std::vector<HistoryLine> lines;
  const bool read = file.ForEach([&](const HistoryLine& line) {
    lines.push_back(line);
    return true;
  });
  if (ok) *ok = read;
  return lines;
}

std::vector<HistoryLine> Numbered(int from, int count, int length = 40) {
  std::vector<HistoryLine> lines;
  for (int i = from; i < from + count; ++i)
    lines.push_back({1'700'000'000'000 + i, qRgb(i % 256, 0, 255), QString::number(i).leftJustified(length, 'x')});
  return lines;
}

HistoryBatch Batch(const std::vector<HistoryLine>& lines) {
  HistoryBatch batch;
  for (const auto& line : lines) batch.Append(line);
  return batch;
}

}  // namespace

class HistoryFileTest : public QObject {
  Q_OBJECT

  QTemporaryDir folder_;
  QString Path(const char* name) const { return folder_.filePath(QLatin1String(name)); }

 private slots:
  void everyLineSurvivesWritingAndReading() {
    QRandomGenerator random(kSeed);
    std::vector<HistoryLine> lines;
    for (int i = 0; i < 3000; ++i) lines.push_back(GeneratedLine(random));
    lines.push_back({0, qRgb(0, 0, 0), QString()});  // the epoch, black, nothing
    lines.push_back({kLatestMs, 0xffffffff, " "});   // the last moment generated
    // Each record one line, whatever its text; any offset from UTC names the same moment.
    for (const int offset_s : {0, 3600, -12 * 3600 - 30 * 60, 14 * 3600 + 45 * 60}) {
      QByteArray out;
      for (const auto& line : lines) {
        out.clear();
        AppendRecord(out, line, offset_s);
        QCOMPARE(out.count('\n'), 1);
        QVERIFY(out.endsWith('\n'));
        QVERIFY2(!HasControl(out.chopped(1)), out.constData());
        const auto back = ParseRecord(QByteArrayView(out).chopped(1));
        QVERIFY2(back.has_value(), out.constData());
        QCOMPARE(*back, line);
      }
    }
    // And through a file, streamed and from its end.
    QVERIFY(WriteFile(Path("round-trip"), Records(lines, -7200)));
    const HistoryFile file(Path("round-trip"));
    QCOMPARE(All(file), lines);
    const auto last = file.LastLines(200);
    QVERIFY(last.has_value());
    QCOMPARE(*last, std::vector<HistoryLine>(lines.end() - 200, lines.end()));
    QCOMPARE(file.LastLines(100000)->size(), lines.size());
  }

  void aRecordIsPlainText() {
    QByteArray out;
    AppendRecord(out, {1'766'692'494'123, qRgb(0x80, 0x80, 0x80), QStringLiteral("Eva: a\\b\r\nč\x01\u0090\u00a0")},
                 3600);
    QCOMPARE(out, QByteArray("2025-12-25T20:54:54.123+01:00 #808080 Eva: a\\\\b\\r\\n\xc4\x8d\\x01\\x90\xc2\xa0\n"));
  }

  void whatIsNoRecordIsSkipped() {
    const QByteArray valid = "2025-12-25T20:54:54.123+01:00 #808080 text";
    QVERIFY(ParseRecord(valid).has_value());
    const char* const broken[] = {
        "",
        "2025-12-25T20:54:54.123+01:00 #808080",
        "2025-13-25T20:54:54.123+01:00 #808080 month",
        "2025-12-25T24:54:54.123+01:00 #808080 hour",
        "2025-12-25 20:54:54.123+01:00 #808080 no T",
        "2025-12-25T20:54:54.123+01:00 #80808g colour",
        "2025-12-25T20:54:54.123+01:00 808080# colour",
        "2025-12-25T20:54:54.123*01:00 #808080 offset",
        "2025-12-25T20:54:54.123+01:00 #808080 ends in \\",
        "2025-12-25T20:54:54.123+01:00 #808080 \\q unknown escape",
        "2025-12-25T20:54:54.123+01:00 #808080 \\x4",
        "# Kestrovia history 1",
    };
    for (const char* record : broken) QVERIFY2(!ParseRecord(record).has_value(), record);
  }

  void aTornTailIsSkippedAndTheNextWriteStartsOnANewLine() {
    const auto lines = Numbered(0, 5);
    const QByteArray whole = Records(lines);
    const qsizetype last_start = whole.lastIndexOf('\n', whole.size() - 2) + 1;
    // Cut anywhere inside the last record, as a kill -9 mid-write leaves it.
    QStringList told;  // read only after the writer's thread has ended
    for (qsizetype cut = last_start + 1; cut < whole.size(); ++cut) {
      QVERIFY(WriteFile(Path("torn"), whole.first(cut)));
      const HistoryFile file(Path("torn"));
      const std::vector<HistoryLine> kept(lines.begin(), lines.end() - 1);
      QCOMPARE(All(file), kept);
      QCOMPARE(*file.LastLines(3), std::vector<HistoryLine>(kept.end() - 3, kept.end()));
      {
        HistoryWriter writer(Path("torn"), 1 << 20, [&](const QString& why) { told << why; });
        writer.Append(Batch(Numbered(100, 2)));
      }
      QCOMPARE(told, QStringList());
      auto expected = kept;
      for (const auto& line : Numbered(100, 2)) expected.push_back(line);
      QCOMPARE(All(file), expected);
    }
  }

  void theWriterKeepsEveryLineInOrderUnderTheBound() {
    // Small enough to drop its oldest part many times over.
    constexpr qint64 kBound = 64 * 1024;
    const QString path = Path("bounded");
    std::vector<HistoryLine> written;
    QStringList told;
    for (int run = 0; run < 6; ++run) {
      HistoryWriter writer(path, kBound, [&](const QString& why) { told << why; });
      for (const auto& line : Numbered(run * 1000, 1000)) {
        writer.Append(Batch({line}));
        written.push_back(line);
      }
    }
    QCOMPARE(told, QStringList());
    QVERIFY(QFileInfo(path).size() <= kBound);
    QVERIFY(QFileInfo(path).size() >= kBound / 2);  // only the oldest part went
    const auto kept = All(HistoryFile(path));
    // What is left is the newest lines, none missing between them.
    QVERIFY(!kept.empty());
    QCOMPARE(kept, std::vector<HistoryLine>(written.end() - static_cast<qsizetype>(kept.size()), written.end()));
    QVERIFY(ReadFile(path).startsWith(Header()));
  }

  // A line whose record alone would take more than half of the bound is not
  // kept; it must not cost the lines before it or after it.
  void aHugeLineCostsNoOtherLine_data() {
    QTest::addColumn<QString>("huge");
    QTest::newRow("letters past the bound") << QString(1'100'000, 'x');
    QTest::newRow("controls, four bytes each") << QString(300'000, QChar(1));
    QTest::newRow("C1 controls") << QString(600'000, QChar(0x85));
    QTest::newRow("just over half") << QString(530'000, 'y');
  }
  void aHugeLineCostsNoOtherLine() {
    QFETCH(QString, huge);
    constexpr qint64 kBound = 1 << 20;
    const QString path = Path("huge");
    QFile::remove(path);
    QStringList told;
    const auto before = Numbered(0, 1000);
    const auto after = Numbered(1000, 10);
    {
      HistoryWriter writer(path, kBound, [&](const QString& why) { told << why; });
      writer.Append(Batch(before));
    }
    {
      HistoryWriter writer(path, kBound, [&](const QString& why) { told << why; });
      std::vector<HistoryLine> lines{{1'700'000'000'500, qRgb(1, 2, 3), huge}};
      lines.insert(lines.end(), after.begin(), after.end());
      writer.Append(Batch(lines));
    }
    QCOMPARE(told, QStringList());
    std::vector<HistoryLine> expected = before;
    expected.insert(expected.end(), after.begin(), after.end());
    QCOMPARE(All(HistoryFile(path)), expected);
    QVERIFY(QFileInfo(path).size() <= kBound);
  }

  void aFloodNeverTakesTheFilePastItsBoundAndItStaysPrivate() {
    // Far more than the file holds, handed over as fast as this thread can:
    // the writer falls behind, drops what would not fit, and every file it
    // leaves is under the bound and holds the newest lines without a gap.
    constexpr qint64 kBound = 256 * 1024;
    const QString path = Path("private/flood.history");
    std::vector<HistoryLine> written;
    QStringList told;
    qint64 largest = 0;
    {
      HistoryWriter writer(path, kBound, [&](const QString& why) { told << why; });
      for (int chunk = 0; chunk < 2000; ++chunk) {
        auto lines = Numbered(chunk * 100, 100, chunk % 7 == 0 ? 2000 : 30);
        written.insert(written.end(), lines.begin(), lines.end());
        writer.Append(Batch(lines));
        largest = std::max(largest, QFileInfo(path).size());
      }
    }
    QCOMPARE(told, QStringList());
    QVERIFY2(largest <= kBound, QByteArray::number(largest));
    QVERIFY(QFileInfo(path).size() <= kBound);
    const auto kept = All(HistoryFile(path));
    QVERIFY(kept.size() > 100);
    QCOMPARE(kept, std::vector<HistoryLine>(written.end() - static_cast<qsizetype>(kept.size()), written.end()));
    // Only its owner reads a history, also after it was replaced by its newest part.
    QCOMPARE(QFileInfo(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(QFileInfo(Path("private")).permissions() &
                 ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  void aForeignOrUnwritableFileIsToldOnceAndLeftAlone() {
    const QByteArray foreign = "my own notes\nnot a history\n";
    QVERIFY(WriteFile(Path("foreign"), foreign));
    const HistoryFile file(Path("foreign"));
    bool ok = true;
    QVERIFY(All(file, &ok).empty());
    QVERIFY(!ok);
    QVERIFY(!file.LastLines(10).has_value());
    // Where the folder should be, a file stands: nothing can be created.
    QVERIFY(WriteFile(Path("not-a-folder"), "x"));
    for (const QString& path : {Path("foreign"), Path("not-a-folder") + "/a.history"}) {
      QStringList told;
      {
        HistoryWriter writer(path, 1 << 20, [&](const QString& why) { told << why; });
        writer.Append(Batch(Numbered(0, 3)));
        QTest::qWait(400);  // the next batch after the failure
        writer.Append(Batch(Numbered(3, 3)));
      }
      QCOMPARE(told.size(), 1);
    }
    QCOMPARE(ReadFile(Path("foreign")), foreign);
  }

  void theLastLinesOfALargeFileAreReadFromItsEnd() {
    // Long lines across block boundaries, and more lines than asked for.
    std::vector<HistoryLine> lines = Numbered(0, 300, 1000);
    lines.push_back({1, qRgb(1, 2, 3), QString(200 * 1024, QLatin1Char('y'))});  // longer than a block
    lines.push_back({2, qRgb(1, 2, 3), QStringLiteral("after the long one")});
    QVERIFY(WriteFile(Path("large"), Records(lines)));
    const HistoryFile file(Path("large"));
    for (const qsizetype count : {qsizetype{1}, qsizetype{2}, qsizetype{3}, qsizetype{200}, qsizetype{302}}) {
      const auto last = file.LastLines(count);
      QVERIFY(last.has_value());
      QCOMPARE(*last, std::vector<HistoryLine>(lines.end() - count, lines.end()));
    }
    QCOMPARE(*HistoryFile(Path("absent")).LastLines(200), std::vector<HistoryLine>{});
    QVERIFY(All(HistoryFile(Path("absent"))).empty());
  }

  void damagedTailsNeitherHoldUpNorConfuseTheLastLines() {
    // Runs of bytes without a break (a damaged disk, a foreign writer)
    // before, between and after records, some ended by a break and some
    // running into the next record. The last lines are the newest of the
    // whole records that begin within reach of the end; streaming yields
    // every whole record.
    QRandomGenerator random(kSeed);
    const qint64 kLengths[] = {1, 100, 64 * 1024 - 1, 64 * 1024 + 1, 1 << 20, kHistoryTailBytes + 3};
    for (int round = 0; round < 24; ++round) {
      QByteArray bytes = Header();
      const int pieces = 1 + random.bounded(6);
      for (int piece = 0; piece < pieces; ++piece) {
        if (random.bounded(2)) {
          for (const auto& line : Numbered(piece * 100, random.bounded(60), 1 + random.bounded(300)))
            AppendRecord(bytes, line, 3600);
        } else {
          bytes.append(QByteArray(kLengths[random.bounded(static_cast<int>(std::size(kLengths)))], 'z'));
          if (random.bounded(2)) bytes.append('\n');
        }
      }
      // What a reader should see, line by line.
      std::vector<HistoryLine> whole;
      std::vector<HistoryLine> reachable;
      const qint64 first = Header().size();
      const bool all_reachable = bytes.size() - first <= kHistoryTailBytes;
      for (qsizetype start = first, end; (end = bytes.indexOf('\n', start)) >= 0; start = end + 1) {
        const auto parsed = ParseRecord(QByteArrayView(bytes).sliced(start, end - start));
        if (!parsed) continue;
        whole.push_back(*parsed);
        if (all_reachable || start - 1 >= bytes.size() - kHistoryTailBytes) reachable.push_back(*parsed);
      }
      QVERIFY(WriteFile(Path("damaged"), bytes));
      const HistoryFile file(Path("damaged"));
      QCOMPARE(All(file), whole);
      for (const qsizetype count : {qsizetype{1}, qsizetype{7}, qsizetype{200}}) {
        const auto last = file.LastLines(count);
        QVERIFY(last.has_value());
        const auto from = reachable.end() - std::min<qsizetype>(count, static_cast<qsizetype>(reachable.size()));
        QCOMPARE(*last, std::vector<HistoryLine>(from, reachable.end()));
      }
    }
    // A 50 MB line without a break after the header, then a few records:
    // only those few, and never a start held up by the damage.
    QByteArray bytes = Header() + QByteArray(50 << 20, 'z') + '\n';
    const auto after = Numbered(0, 5);
    for (const auto& line : after) AppendRecord(bytes, line, 0);
    QVERIFY(WriteFile(Path("endless"), bytes));
    QCOMPARE(*HistoryFile(Path("endless")).LastLines(200), after);
    bytes.truncate(Header().size() + (50 << 20));  // and the endless line alone
    QVERIFY(WriteFile(Path("endless"), bytes));
    QCOMPARE(*HistoryFile(Path("endless")).LastLines(200), std::vector<HistoryLine>{});
    QVERIFY(All(HistoryFile(Path("endless"))).empty());
  }

  void aServersFileNameIsSafeAndItsOwn_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("name");
    QTest::newRow("host") << "chat.example.org" << 4555 << "chat.example.org_4555.history";
    QTest::newRow("case") << "Chat.Example.ORG" << 4555 << "chat.example.org_4555.history";
    QTest::newRow("ipv6") << "::1" << 80 << "%3A%3A1_80.history";
    QTest::newRow("separators") << "../../etc/passwd" << 1 << "%2E%2E%2F.%2E%2Fetc%2Fpasswd_1.history";
    QTest::newRow("backslash") << "a\\b" << 1 << "a%5Cb_1.history";
    QTest::newRow("device") << "con" << 4555 << "%63on_4555.history";
    QTest::newRow("device with a suffix") << "NUL.example" << 1 << "%6Eul.example_1.history";
    QTest::newRow("com1") << "com1" << 1 << "%63om1_1.history";
    QTest::newRow("not a device") << "console" << 1 << "console_1.history";
    QTest::newRow("empty") << "" << 4555 << "_4555.history";
    QTest::newRow("percent") << "a%2Fb" << 1 << "a%252fb_1.history";
    QTest::newRow("beyond ASCII") << "čat.cz" << 1 << "%C4%8Dat.cz_1.history";
    QTest::newRow("case beyond ASCII") << "ČAT.cz" << 1 << "%C4%8Dat.cz_1.history";
  }
  void aServersFileNameIsSafeAndItsOwn() {
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, name);
    QCOMPARE(HistoryFileName(address, port), name);
  }

  void generatedAddressesGetSafeDistinctNames() {
    QRandomGenerator random(kSeed);
    QSet<QString> names;
    QSet<QString> addresses;
    for (int i = 0; i < 5000; ++i) {
      QString address;
      const int length = random.bounded(i % 50 == 0 ? 400 : 12);
      for (int c = 0; c < length; ++c)
        address += QChar(static_cast<char16_t>(1 + random.bounded(i % 2 ? 0x7f : 0x500)));
      const QString name = HistoryFileName(address, 4555);
      QVERIFY2(!name.contains('/') && !name.contains('\\') && !name.contains(':') && !name.contains(".."),
               qPrintable(name));
      QVERIFY(!name.startsWith('.'));
      QVERIFY(name.size() < 160);
      for (QChar c : name) QVERIFY(c.unicode() > 0x20 && c.unicode() < 0x7f);
      // One server, one file, however its address is written; a long name
      // is cut between escapes, never in one.
      QCOMPARE(name, HistoryFileName(address.toLower(), 4555));
      const qsizetype cut = name.indexOf('~');
      if (cut >= 0) QVERIFY2(name.lastIndexOf('%', cut - 1) <= cut - 3, qPrintable(name));
      const QString lower = address.toLower();
      if (!addresses.contains(lower)) {
        QVERIFY2(!names.contains(name), qPrintable(name));
        addresses.insert(lower);
        names.insert(name);
      }
    }
    // A long address is cut and hashed as it is written in any case.
    QCOMPARE(HistoryFileName(QString(200, 'A'), 1), HistoryFileName(QString(200, 'a'), 1));
    QVERIFY(HistoryFileName(QString(200, 'a'), 1) != HistoryFileName(QString(199, 'a') + 'b', 1));
    // Ports of one address keep files of their own.
    QVERIFY(HistoryFileName("host", 1) != HistoryFileName("host", 11));
  }
};

QTEST_GUILESS_MAIN(HistoryFileTest)
#include "history_file_test.moc"
