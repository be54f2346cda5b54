/*
 * Supplies paths of DICOM sample files from the installed pydicom test data and writes altered
 * copies of them with the DCMTK dcmodify tool. Each copy and each tool run is checked with
 * non-fatal gtest expectations, so a failed step is reported but the caller still gets its path.
 */
#include "SampleFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace StorageTest {

namespace {

const QString sampleFolder = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/");

} // namespace

QString ctSmallPath()
{
    return sampleFolder + "CT_small.dcm";
}

QString mrSmallPath()
{
    return sampleFolder + "MR_small.dcm";
}

QString waveformEcgPath()
{
    return sampleFolder + "waveform_ecg.dcm";
}

QString ctSliceUid(int instanceNumber)
{
    return QStringLiteral("1.2.826.0.1.3680043.10.1.%1").arg(instanceNumber);
}

QString modifiedCopy(const QString &source, const QString &path, const QStringList &dcmodifyArguments)
{
    // QFile::copy does not overwrite, so a path that already exists fails the expectation and
    // keeps its old content.
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(QFile::copy(source, path)) << path.toStdString();
    // With no arguments the result is a plain copy; -nb stops dcmodify from leaving a backup file
    // beside the copy.
    if (!dcmodifyArguments.isEmpty()) {
        EXPECT_EQ(QProcess::execute("dcmodify", QStringList{"-nb"} + dcmodifyArguments + QStringList{path}), 0)
            << path.toStdString();
    }
    return path;
}

QStringList makeCtSlices(const QString &folder, int count)
{
    QStringList paths;
    QDir().mkpath(folder);
    for (int i = 1; i <= count; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("slice%1.dcm").arg(i));
        EXPECT_TRUE(QFile::copy(ctSmallPath(), path)) << path.toStdString();
        // For i = 3 the slice gets instance number 3, a position whose last value is 3, and a
        // window center of 60 with a width of 400 for every slice.
        const QStringList arguments = {
            "-nb",
            "-m", QStringLiteral("(0008,0018)=%1").arg(ctSliceUid(i)),
            "-m", QStringLiteral("(0020,0013)=%1").arg(i),
            "-m", QStringLiteral("(0020,0032)=-158.1\\-179.0\\%1").arg(i),
            "-i", QStringLiteral("(0028,1050)=%1").arg(20 * i),
            "-i", "(0028,1051)=400",
            path};
        EXPECT_EQ(QProcess::execute("dcmodify", arguments), 0) << path.toStdString();
        paths.append(path);
    }
    return paths;
}

} // namespace StorageTest
