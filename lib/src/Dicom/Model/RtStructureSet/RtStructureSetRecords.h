/*
 * Plain value records for RT structure set ROIs and contours, filled by RtStructureSetReader and
 * written by RtStructureSetWriter. RtStructureSetRoi merges an RtRoi with its RtRoiContours into
 * the one record that writeRoi takes.
 */
#pragma once

#include "Dicom/DicomReference/ImageReference.h"

#include <QColor>
#include <QString>
#include <QVector>

#include <cmath>
#include <limits>

namespace Tessal {
namespace Dicom {

// readContour maps the type names to these values by position, so this order must stay as it is.
enum RtContourGeometricType : int32_t {
    NoGeometricType = 0,
    Point = 1,
    OpenPlanar = 2,
    OpenNonPlanar = 3,
    ClosedPlanar = 4,
    ClosedPlanarXor = 5,
};

enum RtRoiGenerationAlgorithm : int32_t {
    NoGenerationAlgorithm = 0,
    Automatic = 1,
    SemiAutomatic = 2,
    Manual = 3,
};

struct RtPoint
{
    double x = 0;
    double y = 0;
    double z = 0;
};

inline bool operator==(const RtPoint &a, const RtPoint &b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

struct RtContour
{
    int32_t number = -1;
    // pointCount is the count declared in the file, while points is filled separately, so the two
    // can differ. isValid needs points, so a contour from roiContours stays invalid until they are
    // set.
    int32_t pointCount = 0;
    int32_t geometricType = NoGeometricType;
    QVector<ImageReference> images;
    QVector<RtPoint> points;

    bool isClosed() const { return geometricType == ClosedPlanar || geometricType == ClosedPlanarXor; }
    bool isValid() const { return geometricType != NoGeometricType && !points.isEmpty(); }
};

struct RtRoiContours
{
    int32_t referencedRoiNumber = -1;
    int32_t contourCount = 0;
    QColor displayColor;
    QVector<RtContour> contours;

    bool isValid() const { return !contours.isEmpty(); }
};

struct RtRoi
{
    int32_t number = -1;
    QString name;
    QString description;
    QString frameOfReferenceUid;
    // NaN marks a volume that was absent or unreadable.
    double volume = std::numeric_limits<double>::quiet_NaN();
    int32_t generationAlgorithm = NoGenerationAlgorithm;

    bool isValid() const { return number >= 0; }
};

struct RtStructureSetRoi
{
    int32_t number = -1;
    QString name;
    QString description;
    QString frameOfReferenceUid;
    double volume = std::numeric_limits<double>::quiet_NaN();
    int32_t generationAlgorithm = NoGenerationAlgorithm;
    int32_t referencedRoiNumber = -1;
    int32_t contourCount = 0;
    QColor displayColor;
    QVector<RtContour> contours;
    int32_t observationNumber = -1;
    QString interpretedType;
    QString interpreter;

    RtStructureSetRoi() = default;
    // The observation fields are not set here and keep their defaults.
    RtStructureSetRoi(const RtRoi &roi, const RtRoiContours &roiContours)
        : number(roi.number)
        , name(roi.name)
        , description(roi.description)
        , frameOfReferenceUid(roi.frameOfReferenceUid)
        , volume(roi.volume)
        , generationAlgorithm(roi.generationAlgorithm)
        , referencedRoiNumber(roiContours.referencedRoiNumber)
        , contourCount(roiContours.contourCount)
        , displayColor(roiContours.displayColor)
        , contours(roiContours.contours)
    {
    }

    bool isValid() const { return number >= 0 && !contours.isEmpty(); }
};

} // namespace Dicom
} // namespace Tessal
