#pragma once

#include <QString>
#include <QStringList>

namespace StorageTest {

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
