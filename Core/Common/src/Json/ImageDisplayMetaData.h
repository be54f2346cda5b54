#pragma once

#include "Imaging/2D/ImageMetaData.h"
#include "Imaging/2D/Window.h"
#include "Imaging/RenderTable/RenderTable.h"
#include "Json/DicomImageUid.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QRectF>
#include <QString>
#include <QVector>

namespace Nimbra {

struct UsRegionAxis
{
    QString units;
    double delta = 0.0;

    QJsonObject toJson() const;
    static UsRegionAxis fromJson(const QJsonObject &object);
};

// One calibrated region of an ultrasound image, in pixels.
struct UsRegion
{
    QRectF area;
    UsRegionAxis xAxis;
    UsRegionAxis yAxis;

    QJsonObject toJson() const;
    static UsRegion fromJson(const QJsonObject &object);
};

// Photometric interpretations in DICOM's order; 0 is none.
enum Photometric : int {
    PhotometricUnknown = 0,
    PhotometricMonochrome1 = 1,
    PhotometricMonochrome2 = 2,
    PhotometricPaletteColor = 3,
    PhotometricRgb = 4,
    PhotometricCmyk = 13,
};

QString photometricName(int code);
// Unknown names read as CMYK, the last code.
int photometricFromName(const QString &name);

// What the viewer needs to show one frame; its compact JSON without the uid
// is also the stored form of the frame.
struct ImageDisplayMetaData
{
    DicomImageUid imageUid;
    Tessal::ImageMetaData imageMetaData;
    Tessal::RenderTable paletteTable;
    QVector<Tessal::Window> windows;
    QVector<Tessal::RenderTable> voiTables;
    int valueRangeMinimum = 1;
    int valueRangeMaximum = 0;
    QList<UsRegion> usRegions;
    int photometric = PhotometricUnknown;
    float frameTime = -1.0f;
    float recommendedFrameTime = -1.0f;

    QJsonObject toJson(bool withUid, bool withMetaData) const;
    static ImageDisplayMetaData fromJson(const QJsonObject &object);
};

QJsonArray usRegionsToJson(const QList<UsRegion> &regions);
QList<UsRegion> usRegionsFromJson(const QJsonArray &array);
QJsonArray renderTablesToJson(const QVector<Tessal::RenderTable> &tables);
QVector<Tessal::RenderTable> renderTablesFromJson(const QJsonArray &array);

} // namespace Nimbra
