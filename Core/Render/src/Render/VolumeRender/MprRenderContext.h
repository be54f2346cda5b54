#pragma once

#include "Imaging/2D/ImageMetaData.h"
#include "Imaging/2D/PixData.h"
#include "Imaging/3D/Matrix4x4d.h"
#include "Imaging/3D/Vector3d.h"
#include "Render/AbstractImageRenderContext.h"
#include "Render/VolumeRender/VolumeRenderContext.h"

#include <QRectF>
#include <QTransform>

namespace Nimbra {

// A plane cut through the bound volume, or a slab projection (maximum,
// minimum or average) of a thickness about it, drawn by the engine's
// renderer at its near plane. Its current view doubles as a 2D image of
// stored values for the region statistics.
//
// mapPoint, sliceBounds, currentImage and screenToImagePoints read the
// camera, the frame size and the bound volume: their callers hold the
// context's mutex, as every request that changes those does.
class MprRenderContext : public VolumeRenderContext, public AbstractImageRenderContext
{
public:
    enum Mode : int { Thin = 0, Maximum = 1, Minimum = 2, Average = 3 };

    MprRenderContext(qint64 id, const std::shared_ptr<RenderDataContext> &dataContext);
    ~MprRenderContext() override;

    static QString typeName() { return QStringLiteral("mpr"); }

    // The base's keys, then "thickness" and "mpr_mode".
    Result update(const QJsonObject &settings) override;
    // Region statistics of the body's "roi" over the current view.
    Result info(const QJsonObject &settings) override;
    // "screen_image_transform", then the base's camera keys.
    Result applyTransform(const QJsonObject &settings) override;
    // Colours without lighting.
    bool applyClut(int layer, int mask, const Tessal::RenderTable &table, const Tessal::Window &window) override;

    // The layer-0 point (voxel coordinates) on the near plane under a frame
    // position, given before (fromScreen) or after the screen transform.
    virtual Tessal::Vector3d mapPoint(const QPointF &point, bool fromScreen);
    // The frame pixels the volume's voxel box covers.
    virtual QRectF sliceBounds(bool extendUpper);

    int pixelFilter() const override { return RenderContext::pixelFilter(); }
    void currentImage(Result &result, Tessal::PixData &out) override;
    void coveredImage(Result &result, Tessal::PixData &out, std::vector<uint8_t> &coverage) override;
    QVector<QPointF> screenToImagePoints(const QJsonArray &points) override;

    void setMprMode(int mode);
    int mprMode() const { return m_mprMode; }
    double thickness() const { return m_thickness; }
    // The bound volume's cut that the metadata describes; empty on failure.
    Tessal::PixData getSlice(const Tessal::ImageMetaData &metaData);
    // Which pixels of that cut sample the volume only; empty on failure.
    std::vector<uint8_t> sliceCoverage(const Tessal::ImageMetaData &metaData);
    // screenTransform acting about the frame centre.
    QTransform adjustedScreenTransform() const;
    // Frame pixels per unit of layer 0's coordinates.
    double pixelsPerUnit() const;
    QTransform screenTransform() const { return m_screenTransform; }

protected:
    // The engine's slice mode of mprMode.
    int sliceMode() const;
    // Whether a current image of this size may be cut: finite, positive and
    // no larger than the largest frame.
    static bool acceptableImageSize(double width, double height);
    Tessal::Matrix4x4d layerViewProjection() const;
    // Whether a thickness stays within single precision in voxel steps of
    // the bound volume, the unit the engine takes it in; any that fits
    // single precision does before a volume.
    bool thicknessFits(double thickness) const;
    // No frame while the thickness does not fit the bound volume.
    Result frameRefusal() const override;

private:
    void applySlabRange();
    // The cut of the current view; without geometry when there is none.
    Tessal::ImageMetaData currentSliceMetaData(Result &result);

    int m_mprMode = Thin;
    double m_thickness = 0.0;
    QTransform m_screenTransform;
};

} // namespace Nimbra
