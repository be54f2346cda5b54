#pragma once

#include <QString>
#include <QStringList>

namespace StorageTest {

// The UIDs of CT_small and MR_small.
inline const QString ctStudy = QStringLiteral("1.3.6.1.4.1.5962.1.2.1.20040119072730.12322");
inline const QString ctSeries = QStringLiteral("1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322");
inline const QString ctObject = QStringLiteral("1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322");
inline const QString mrStudy = QStringLiteral("1.3.6.1.4.1.5962.1.2.4.20040826185059.5457");
inline const QString mrSeries = QStringLiteral("1.3.6.1.4.1.5962.1.3.4.1.20040826185059.5457");
inline const QString mrObject = QStringLiteral("1.3.6.1.4.1.5962.1.1.4.1.1.20040826185059.5457");

QString ctSmallPath();
QString mrSmallPath();
QString waveformEcgPath();

// count axial slices made from CT_small: SOP Instance UIDs
// 1.2.826.0.1.3680043.10.1.<i>, Instance Numbers and slice positions i, and
// window centers 20·i (so each slice renders differently), for i from 1.
QStringList makeCtSlices(const QString &folder, int count);
QString ctSliceUid(int instanceNumber);
// A copy of the source at path, changed by dcmodify with the arguments.
QString modifiedCopy(const QString &source, const QString &path, const QStringList &dcmodifyArguments);

} // namespace StorageTest
