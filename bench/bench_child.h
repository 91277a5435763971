#pragma once
// Runs one variant of a benchmark in a process of its own (so that memory
// peaks and caches do not mix) and reads back its "RESULT key=value ..." line.
#include <QCoreApplication>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdio>

namespace kestrovia::bench {

inline QMap<QString, double> RunInChild(const QStringList& arguments) {
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), arguments);
  child.waitForFinished(-1);
  const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
  std::printf("%s -> exit %d: %s", qPrintable(arguments.join(u' ')), child.exitCode(), qPrintable(out));
  if (!out.endsWith(u'\n')) std::printf("\n");
  QMap<QString, double> result;
  if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) return result;
  for (const QString& line : out.split(u'\n')) {
    if (!line.startsWith(QLatin1String("RESULT "))) continue;
    for (const QString& pair : line.mid(7).split(u' ', Qt::SkipEmptyParts))
      result.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1).toDouble());
  }
  return result;
}

}  // namespace kestrovia::bench
