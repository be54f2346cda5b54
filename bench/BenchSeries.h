/*
 * Writes a synthetic CT series for the benchmarks. One dataset gets the study, series and image
 * attributes once. Then, for each slice, its pixel data, instance UID, number and position are
 * replaced and the file is saved, so every slice shares one study UID and one series UID.
 */
#pragma once

// A generated CT series shared by the storage benchmarks.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdio>
#include <vector>

// One axial CT series of count slices with a gradient in each slice.
inline QStringList writeSeries(const QString &folder, int count)
{
    QDir().mkpath(folder);
    DcmFileFormat file;
    DcmDataset *dataset = file.getDataset();
    // DCMTK's insert calls copy the text, so this one buffer serves every generated UID.
    char uid[100];
    dataset->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    dataset->putAndInsertString(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
    dataset->putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
    dataset->putAndInsertString(DCM_PatientName, "Bench^Storage");
    dataset->putAndInsertString(DCM_PatientID, "bench-1");
    dataset->putAndInsertString(DCM_StudyDate, "20240307");
    dataset->putAndInsertString(DCM_Modality, "CT");
    dataset->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    dataset->putAndInsertString(DCM_PixelSpacing, "0.7\\0.7");
    dataset->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset->putAndInsertUint16(DCM_Rows, 512);
    dataset->putAndInsertUint16(DCM_Columns, 512);
    dataset->putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset->putAndInsertUint16(DCM_BitsStored, 12);
    dataset->putAndInsertUint16(DCM_HighBit, 11);
    dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
    dataset->putAndInsertString(DCM_RescaleIntercept, "-1024");
    dataset->putAndInsertString(DCM_RescaleSlope, "1");
    dataset->putAndInsertString(DCM_WindowCenter, "40");
    dataset->putAndInsertString(DCM_WindowWidth, "400");
    // One slice of 512 by 512 samples, refilled for each slice.
    std::vector<Uint16> pixels(512 * 512);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        for (size_t p = 0; p < pixels.size(); ++p)
            pixels[p] = Uint16((p + size_t(i) * 7) % 4096);
        dataset->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
        dataset->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
        dataset->putAndInsertString(DCM_InstanceNumber, QByteArray::number(i + 1).constData());
        // Slices step 1 along z from the same corner, so slice 3 sits at -180\-180\3.
        dataset->putAndInsertString(DCM_ImagePositionPatient,
                                    QByteArray("-180\\-180\\").append(QByteArray::number(i)).constData());
        // Zero padding to five digits keeps name order equal to slice order, so slice 12 is
        // written as ct00012.dcm.
        const QString path = QStringLiteral("%1/ct%2.dcm").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
        // On the first failed save, the paths gathered so far are dropped and an empty list is
        // returned. Files already written stay on disk.
        if (file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return {};
        }
        paths.append(path);
    }
    return paths;
}

