#pragma once

// Copies of one small CT slice from pydicom's samples, as the DICOM
// network benchmarks send them.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdio>

inline const char *const sliceSource = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

// Copies of the slice, each a new instance of one new series; of a new study
// too when studyUid is given, which then holds its UID (seriesUid the
// series').
inline bool writeSliceCopies(const QString &folder, int count, QString *studyUid = nullptr,
                             QString *seriesUid = nullptr)
{
    DcmFileFormat file;
    if (file.loadFile(sliceSource).bad()) {
        std::fprintf(stderr, "cannot read %s\n", sliceSource);
        return false;
    }
    DcmDataset *dataset = file.getDataset();
    char uid[100];
    if (studyUid) {
        *studyUid = QString::fromLatin1(dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
        dataset->putAndInsertString(DCM_StudyInstanceUID, studyUid->toLatin1().constData());
    }
    const QString series = QString::fromLatin1(dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
    if (seriesUid)
        *seriesUid = series;
    dataset->putAndInsertString(DCM_SeriesInstanceUID, series.toLatin1().constData());
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("%1/slice%2.dcm").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
        if (dataset->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT))
                .bad()
            || dataset->putAndInsertString(DCM_InstanceNumber, QByteArray::number(i + 1).constData()).bad()
            || file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return false;
        }
    }
    return true;
}
