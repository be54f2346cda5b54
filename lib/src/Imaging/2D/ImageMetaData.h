/*
 * Declares the metadata that PixData derives from: size, pixel type, rescale from stored to real
 * values, and placement in patient space through an origin, two axes, pixel spacing and thickness.
 * Unset parts are held as marker values rather than flags, and the default constructor installs
 * them. Comparison methods take tolerances in units of pixel spacing. intersect and the static
 * interpolate combine two instances. Free helpers at the end apply the spacing rules to a bare
 * QSizeF.
 */
#pragma once

#include "Imaging/2D/LinearTransform.h"
#include "Imaging/2D/PixelType.h"
#include "Imaging/3D/Vector3d.h"

#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QTransform>

namespace Tessal {

// An image's size, pixel type, rescale and placement in patient space.
class ImageMetaData
{
public:
    // The metadata of an invalid image: size (-1, -1), type 0, slope 1.
    ImageMetaData();
    // Leaves origin, axes and spacing unset; they are added through the setters.
    ImageMetaData(const QSize &size, int pixelType, float rescaleSlope, float rescaleIntercept);
    ImageMetaData(const QSize &size, int pixelType, const LinearTransform &rescale);

    QSize size() const { return m_size; }
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    int pixelType() const { return m_pixelType; }
    float rescaleSlope() const { return m_rescaleSlope; }
    float rescaleIntercept() const { return m_rescaleIntercept; }
    // A stored slope of 0, which intersect uses to mark differing rescales, comes back here as
    // slope 1.
    LinearTransform rescale() const { return LinearTransform(m_rescaleSlope, m_rescaleIntercept); }
    Vector3d origin() const { return m_origin; }
    Vector3d xAxis() const { return m_xAxis; }
    Vector3d yAxis() const { return m_yAxis; }
    QSizeF pixelSpacing() const { return m_pixelSpacing; }
    double thickness() const { return m_thickness; }

    void setSize(const QSize &size) { m_size = size; }
    void setPixelType(int type) { m_pixelType = type; }
    void setRescale(float slope, float intercept)
    {
        m_rescaleSlope = slope;
        m_rescaleIntercept = intercept;
    }
    void setOrigin(const Vector3d &origin) { m_origin = origin; }
    void setAxes(const Vector3d &xAxis, const Vector3d &yAxis)
    {
        m_xAxis = xAxis;
        m_yAxis = yAxis;
    }
    void setPixelSpacing(const QSizeF &spacing) { m_pixelSpacing = spacing; }
    void setThickness(double thickness) { m_thickness = thickness; }

    bool isValid() const;
    bool hasGeometry() const;
    bool hasPixelSpacing() const;

    // Sizes in 64 bits: DICOM dimensions overflow an int.
    qint64 byteCount() const;
    // Both sides are widened before multiplying, so large images do not overflow int.
    qint64 pixelCount() const { return qint64(m_size.width()) * m_size.height(); }
    int bytesPerPixel() const { return Tessal::bytesPerPixel(m_pixelType); }
    int channelCount() const { return Tessal::channelCount(m_pixelType); }
    StoredValueRange storedValueRange() const { return Tessal::storedValueRange(m_pixelType); }
    int minStoredValue() const { return Tessal::minStoredValue(m_pixelType); }
    int maxStoredValue() const { return Tessal::maxStoredValue(m_pixelType); }
    RescaledValueRange rescaledValueRange() const;

    bool operator==(const ImageMetaData &other) const;
    bool operator!=(const ImageMetaData &other) const { return !(*this == other); }

    // Geometry.
    double minPixelSpacing() const;
    // The cross product of the two axes; it is zero when the axes are unset.
    Vector3d normal() const { return m_xAxis.cross(m_yAxis); }
    // The distance of the plane from the patient origin along the normal. It is NaN when the
    // origin is unset.
    double slicePosition() const { return normal().dot(m_origin); }
    QSizeF normalizedPixelSpacing() const;

    bool sameOrientation(const ImageMetaData &other, double tolerance) const;
    bool isParallel(const ImageMetaData &other, double tolerance) const;
    bool samePixelSpacing(const ImageMetaData &other, double tolerance) const;
    bool sameOrigin(const ImageMetaData &other, double tolerance) const;
    bool samePlane(const ImageMetaData &other, double tolerance) const;
    bool hasSquarePixels(double tolerance) const;

    // Reduces this metadata to what it has in common with other.
    void intersect(const ImageMetaData &other, double spacingTolerance, double orientationTolerance);

    Vector3d pixelToPatient(double x, double y) const;
    QPointF patientToPixel(const Vector3d &point) const;
    float distance(const QPointF &a, const QPointF &b) const;
    QPointF mmToPixels(double dx, double dy) const;
    QPointF pixelsToMm(double dx, double dy) const;
    QTransform spacingTransform() const;
    QSizeF aspectSize() const;

    // The metadata of the image at t between a (t = 0) and b (t = 1), with a
    // rescale wide enough for the real values of both; invalid when the two
    // images do not stack.
    static ImageMetaData interpolate(const ImageMetaData &a, const ImageMetaData &b, double t);

private:
    // The length that origin tolerances are scaled by; see its definition.
    double originScale(const ImageMetaData &other) const;

    QSize m_size;
    int m_pixelType = PixelType::Invalid;
    // Slope 0 marks a rescale that intersect found to differ.
    float m_rescaleSlope = 1.0f;
    float m_rescaleIntercept = 0.0f;
    // NaN in every coordinate when unset.
    Vector3d m_origin;
    // Zero vectors when unset; hasGeometry rejects them.
    Vector3d m_xAxis;
    Vector3d m_yAxis;
    // (-1, -1) when unset; isValidPixelSpacing rejects it.
    QSizeF m_pixelSpacing;
    // 0 also marks a thickness that intersect found to differ.
    double m_thickness = 0.0;
};

// True when both sides are non-negative and not both zero.
bool isValidPixelSpacing(const QSizeF &spacing);
// The smaller side, or 0 when the spacing is not valid.
double minPixelSpacing(const QSizeF &spacing);

} // namespace Tessal
