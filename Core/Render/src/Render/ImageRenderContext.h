#pragma once

#include "Imaging/2D/Geometry/ScratchBuffer.h"
#include "Imaging/2D/PixData.h"
#include "Json/DicomImageUid.h"
#include "Render/AbstractImageRenderContext.h"
#include "Render/RenderContext.h"

#include <QImage>
#include <QPoint>
#include <QTransform>

namespace Nimbra {

// A view of one 2D image of the data context under a pan/zoom transform,
// optionally minus a shifted key image (DSA).
class ImageRenderContext : public RenderContext, public AbstractImageRenderContext
{
public:
    ImageRenderContext(qint64 id, const std::shared_ptr<RenderDataContext> &dataContext);

    static QString typeName() { return QStringLiteral("image"); }

    Result render(QImage &frame, const QJsonObject &settings) override;
    Result update(const QJsonObject &settings) override;
    Result info(const QJsonObject &settings) override;
    // "transform", "translate", "client_translate", then "scale".
    Result applyTransform(const QJsonObject &settings) override;

    int pixelFilter() const override { return RenderContext::pixelFilter(); }
    void currentImage(Result &result, Tessal::PixData &out) override;
    QVector<QPointF> screenToImagePoints(const QJsonArray &points) override;

private:
    struct DsaSettings
    {
        DicomImageUid keyImageUid;
        QPoint offset;
        bool autoOffset = false;
        int keyImageMean = 0;
    };

    Result applyDsaSettings(const QJsonObject &settings);
    void measureKeyImage();
    Tessal::PixData subtractKeyImage(const RenderDataContext &dataContext, const Tessal::PixData &source,
                                     DsaSettings &dsa) const;

    // Guarded by the context's mutex.
    DicomImageUid m_imageUid;
    QTransform m_transform;
    DsaSettings m_dsa;

    // Touched by render alone, one at a time by the render gate; reused
    // across frames of one size and pixel type.
    Tessal::PixData m_renderBuffer;
    Tessal::Imaging::ScratchBuffer m_resizeBuffer;
    QImage m_frameImage;
};

} // namespace Nimbra
