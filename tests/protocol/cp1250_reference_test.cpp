// The fixed table against Qt's ICU-backed decoder, an independent reference.
#include <gtest/gtest.h>
#include <QStringDecoder>

#include "protocol/cp1250.h"

namespace kestrovia {
namespace {

TEST(Cp1250Reference, TableMatchesIcuForEveryByte) {
  QStringDecoder icu("windows-1250");
  ASSERT_TRUE(icu.isValid()) << "this Qt has no windows-1250 decoder to compare with";
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    // A string decoder keeps state between calls, so each byte gets a new one and cannot be
    // affected by the byte before it.
    QStringDecoder fresh("windows-1250");
    const QString reference = fresh.decode(QByteArrayView(&byte, 1));
    // Guards at(0) below, and requires each byte to decode to exactly one UTF-16 unit.
    ASSERT_EQ(reference.size(), 1) << "byte " << b;
    EXPECT_EQ(Cp1250ToUnicode(static_cast<unsigned char>(b)), reference.at(0).unicode()) << "byte " << b;
  }
}

}  // namespace
}  // namespace kestrovia
