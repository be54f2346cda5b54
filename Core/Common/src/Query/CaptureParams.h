#pragma once

#include "Dicom/DicomReference/ImageReference.h"

#include <QString>
#include <QUrlQuery>

namespace Nimbra {

// The series a captured image or document goes to: an existing one, or a
// new one in the study.
struct CaptureSeriesParams
{
    QString study;
    QString series;
    QString modality;
    QString region;
    QString description;

    static CaptureSeriesParams fromUrlQuery(const QUrlQuery &query);
    bool hasSeriesParameters(const QString &sourceSeries) const;
    void toUrlQuery(QUrlQuery &query) const;
};

// The image a capture was made from.
struct CaptureSourceParams
{
    QString series;
    Tessal::Dicom::ImageReference image;

    static CaptureSourceParams fromUrlQuery(const QUrlQuery &query);
    bool isValid() const;
    bool isEmpty() const;
    void toUrlQuery(QUrlQuery &query) const;
};

struct CaptureParams
{
    CaptureSeriesParams series;
    CaptureSourceParams source;

    static CaptureParams fromUrlQuery(const QUrlQuery &query);
    bool hasSeriesParameters() const;
    void toUrlQuery(QUrlQuery &query) const;
};

} // namespace Nimbra
