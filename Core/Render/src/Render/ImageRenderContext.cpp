#include "Render/ImageRenderContext.h"

#include "Imaging/2D/Dsa/Dsa.h"
#include "Imaging/2D/Geometry/PixDataTransform.h"
#include "Imaging/2D/Render/RenderOperations.h"
#include "Json/ValueCodecs.h"
#include "Log/Log.h"
#include "Render/Image.h"
#include "Render/RenderDataContext.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>
#include <mutex>

namespace Nimbra {

namespace {

// Clamped to each pixel type's smallest value, so that frame pixels outside
// the image render as the bottom of the table.
constexpr std::int32_t outsideFill = std::numeric_limits<std::int32_t>::min() + 1;
// Passed as the parallel argument of every imaging call in this file.
constexpr int automaticParallel = 1;

// Gives empty pixels when there is no data context, no image for the uid, or the image has no
// pixels yet, so callers only need to check hasData.
Tessal::PixData loadedPixData(const RenderDataContext *dataContext, const DicomImageUid &uid)
{
    if (!dataContext)
        return Tessal::PixData();
    const std::shared_ptr<Render::Image> image = dataContext->image(uid);
    return image && image->isLoaded() ? image->pixData() : Tessal::PixData();
}

// Gives empty pixels when the content rect is empty and the image itself when the content has the
// image's full size. Otherwise it translates by minus the content origin into a buffer of the
// content size. For example, content at (10,20) of size 100x80 gives a 100x80 image whose (0,0) is
// source pixel (10,20).
Tessal::PixData cropToContent(const Tessal::PixData &image)
{
    const QRect content = Tessal::Dsa::contentRect(image);
    if (content.isEmpty() || content.size() == image.size())
        return content.isEmpty() ? Tessal::PixData() : image;
    return Tessal::Imaging::transformPixData(image, content.size(),
                                             QTransform::fromTranslate(-content.x(), -content.y()), 1, nullptr,
                                             outsideFill, automaticParallel);
}

} // namespace

// Starts with the grey-level render table until settings give another.
ImageRenderContext::ImageRenderContext(qint64 id, const std::shared_ptr<RenderDataContext> &dataContext)
    : RenderContext(id, dataContext)
{
    setRenderTable(Tessal::RenderTable::greyLevel(false));
}

// Base settings go first, and a failure there returns before the image or DSA state changes. An
// "image" entry whose uid is invalid is rejected and keeps the previous uid.
Result ImageRenderContext::update(const QJsonObject &settings)
{
    const Result base = RenderContext::update(settings);
    if (base.isError())
        return base;
    const auto image = settings.constFind(QLatin1String("image"));
    if (image != settings.constEnd()) {
        const DicomImageUid uid = DicomImageUid::fromJson(image->toObject());
        if (!uid.isValid())
            return Result::badRequest("invalid image uid");
        m_imageUid = uid;
    }
    return applyDsaSettings(settings);
}

// Builds on the current transform. A "transform" entry replaces it, and an unparsable or singular
// one is rejected before anything changes. Translations are appended next, then a zoom about a
// point.
Result ImageRenderContext::applyTransform(const QJsonObject &settings)
{
    QTransform transform = m_transform;
    const auto replaced = settings.constFind(QLatin1String("transform"));
    if (replaced != settings.constEnd()) {
        bool ok = false;
        transform = transformFromJson(*replaced, &ok);
        if (!ok || transform.determinant() == 0.0)
            return Result::badRequest("invalid transform");
        m_transform = transform;
    }
    // Each shift is multiplied after the current transform, so under Qt's row-vector convention it
    // moves the image in already transformed, screen coordinates.
    for (const char *key : {"translate", "client_translate"}) {
        const auto shift = settings.constFind(QLatin1String(key));
        if (shift != settings.constEnd()) {
            const QPointF by = pointFFromJson(shift->toObject());
            m_transform = m_transform * QTransform::fromTranslate(by.x(), by.y());
        }
    }
    const auto scale = settings.constFind(QLatin1String("scale"));
    if (scale != settings.constEnd()) {
        const QJsonObject zoom = scale->toObject();
        const double value = zoom.value(QLatin1String("value")).toDouble(0.0);
        // A non-finite factor would poison the transform for good.
        if (value == 0.0 || !std::isfinite(value))
            return Result::badRequest("invalid scale value");
        const QPointF point = pointFFromJson(zoom.value(QLatin1String("point")).toObject());
        // Zoom about a point: move the point to the origin, scale, then move it back, all after
        // the current mapping. For example, value 2 about (100,50) sends (150,50) to (200,50),
        // while (100,50) itself stays put.
        m_transform = m_transform * QTransform::fromTranslate(-point.x(), -point.y())
                      * QTransform::fromScale(value, value) * QTransform::fromTranslate(point.x(), point.y());
    }
    return Result::ok();
}

// Without a "dsa" entry the DSA state is untouched. A "dsa" object without "key_image" turns
// subtraction off by clearing the key uid.
Result ImageRenderContext::applyDsaSettings(const QJsonObject &settings)
{
    const auto dsaEntry = settings.constFind(QLatin1String("dsa"));
    if (dsaEntry == settings.constEnd())
        return Result::ok();
    const QJsonObject dsa = dsaEntry->toObject();
    const auto keyEntry = dsa.constFind(QLatin1String("key_image"));
    if (keyEntry == dsa.constEnd()) {
        m_dsa.keyImageUid = DicomImageUid();
        return Result::ok();
    }
    const DicomImageUid key = DicomImageUid::fromJson(keyEntry->toObject());
    if (!key.isValid()) {
        Tessal::Log::error(QStringLiteral("invalid key image uid: ")
                           + QString::fromUtf8(QJsonDocument(keyEntry->toObject()).toJson(QJsonDocument::Compact)));
        return Result::badRequest("invalid key image uid");
    }
    // The key's mean is measured only when the key changes, so repeated settings with the same key
    // skip the scan.
    if (!(key == m_dsa.keyImageUid)) {
        m_dsa.keyImageUid = key;
        measureKeyImage();
    }
    // A missing offset means a fixed zero shift. The string "auto" asks render to search for the
    // shift and starts from zero. An object gives a fixed shift rounded to whole pixels, and any
    // other value gives zero.
    const auto offset = dsa.constFind(QLatin1String("offset"));
    if (offset == dsa.constEnd()) {
        m_dsa.autoOffset = false;
        m_dsa.offset = QPoint();
    } else {
        m_dsa.autoOffset = offset->toString() == QLatin1String("auto");
        if (offset->isObject()) {
            const QPointF point = pointFFromJson(offset->toObject());
            m_dsa.offset = QPoint(Tessal::roundToInt(point.x()), Tessal::roundToInt(point.y()));
        } else {
            m_dsa.offset = QPoint();
        }
    }
    return Result::ok();
}

// Stores the integer mean of the key image's content region for subtract to use; only
// single-channel keys are measured. For example, values 10, 11, 12 give 11, and 10, 11 give 10,
// since the division truncates. A missing, multi-channel or content-less key leaves the previous
// mean.
void ImageRenderContext::measureKeyImage()
{
    const std::shared_ptr<RenderDataContext> dataContext = RenderDataContext::find(ownerId());
    const Tessal::PixData key = loadedPixData(dataContext.get(), m_dsa.keyImageUid);
    if (!key.hasData() || key.channelCount() != 1)
        return;
    const Tessal::PixData crop = cropToContent(key);
    if (!crop.hasData())
        return;
    const QVector<int> values = crop.toIntVector();
    if (values.isEmpty())
        return;
    qint64 sum = 0;
    for (int value : values)
        sum += value;
    m_dsa.keyImageMean = int(sum / values.size());
}

// Without the key's pixels the source comes back unsubtracted. Only the overlap of both images'
// content rects is compared. In auto mode a shift is searched only when key and source share size
// and pixel type, and is zero otherwise. The shift used is written into dsa for the caller.
Tessal::PixData ImageRenderContext::subtractKeyImage(const RenderDataContext &dataContext,
                                                     const Tessal::PixData &source, DsaSettings &dsa) const
{
    const Tessal::PixData key = loadedPixData(&dataContext, dsa.keyImageUid);
    if (!key.hasData()) {
        Tessal::Log::debug(QStringLiteral("no dsa key image UID in the parent data context"));
        return source;
    }
    const QRect rect = Tessal::Dsa::contentRect(key) & Tessal::Dsa::contentRect(source);
    if (dsa.autoOffset) {
        const bool comparable = key.size() == source.size() && key.pixelType() == source.pixelType();
        dsa.offset = comparable ? Tessal::Dsa::findBestShift(source, key, rect) : QPoint();
    }
    return Tessal::Dsa::subtract(source, key, dsa.keyImageMean, dsa.offset, rect);
}

// frame is cleared first, so it stays null on every failure. When the data context, image or
// pixels are missing, the update's non-error result is returned with that null frame rather than
// an error.
Result ImageRenderContext::render(QImage &frame, const QJsonObject &settings)
{
    frame = QImage();
    Result result;
    qint64 dataContextId = 0;
    DicomImageUid imageUid;
    QSize frameSize;
    QTransform transform;
    Tessal::RenderTable table;
    Tessal::Window window;
    int filter = 1;
    DsaSettings dsa;
    {
        std::lock_guard<std::mutex> lock(referenceMutex());
        result = update(settings);
        if (result.isError())
            return result;
        dataContextId = ownerId();
        imageUid = m_imageUid;
        frameSize = imageSize();
        transform = m_transform;
        table = renderTable();
        window = RenderContext::window();
        filter = RenderContext::pixelFilter();
        dsa = m_dsa;
    }
    if (!frameSize.isValid() || frameSize.isEmpty())
        return Result::badRequest("invalid image size");
    if (!imageUid.isValid())
        return Result::badRequest("invalid image uid");

    const std::shared_ptr<RenderDataContext> dataContext = RenderDataContext::find(dataContextId);
    if (!dataContext) {
        Tessal::Log::error(
            QStringLiteral("invalid render context state: parent data context #%1 not found").arg(dataContextId));
        return result;
    }
    const std::shared_ptr<Render::Image> image = dataContext->image(imageUid);
    if (!image || !image->isLoaded()) {
        Tessal::Log::error(QStringLiteral("no such image UID in the parent data context"));
        return result;
    }
    Tessal::PixData source = image->pixData();
    if (!source.hasData())
        return result;

    const bool subtracting = dsa.keyImageUid.isValid();
    if (subtracting) {
        source = subtractKeyImage(*dataContext, source, dsa);
        if (dsa.autoOffset) {
            // Written back unless a newer update changed the key or the mode.
            std::lock_guard<std::mutex> lock(referenceMutex());
            if (m_dsa.keyImageUid == dsa.keyImageUid && m_dsa.autoOffset)
                m_dsa.offset = dsa.offset;
            // The offset used is reported to the client even when a newer update made the
            // write-back above skip.
            result.pragma = QStringLiteral("dsaXOffset=\"%1\"; dsaYOffset=\"%2\"")
                                .arg(dsa.offset.x())
                                .arg(dsa.offset.y())
                                .toLatin1();
        }
        if (!source.hasData())
            return result;
    }

    // A palette table looks colours up before resampling.
    if (table.tags().contains(QLatin1String(Tessal::paletteColorTableTag))) {
        const QImage coloured = Tessal::Imaging::renderToImage(source, table, window, automaticParallel);
        if (coloured.isNull())
            return result;
        // The looked-up colours replace source, so the resample below works on coloured pixels
        // rather than raw values.
        source = Tessal::PixData::fromImage(coloured, QSizeF(), false);
    }

    // Grey output only when a greyscale table meets single-channel pixels; anything else renders
    // to premultiplied ARGB over black.
    const bool grey = table.isGrayscale() && source.channelCount() == 1;
    const QImage::Format format = grey ? QImage::Format_Grayscale8 : QImage::Format_ARGB32_Premultiplied;
    // The frame image and the render buffer are rebuilt only when size, format or pixel type
    // change, and are otherwise reused across frames.
    if (m_frameImage.size() != frameSize || m_frameImage.format() != format)
        m_frameImage = QImage(frameSize, format);
    if (m_frameImage.isNull())
        return result;
    if (m_renderBuffer.size() != frameSize || m_renderBuffer.pixelType() != source.pixelType() || !m_renderBuffer.hasData())
        m_renderBuffer = Tessal::PixData::create(frameSize, source.pixelType(), source.rescale(), nullptr);
    // Rescale is copied every frame, since images of one pixel type can differ in slope and
    // intercept.
    m_renderBuffer.setRescale(source.rescaleSlope(), source.rescaleIntercept());

    // Frame pixels that map outside the source get outsideFill, the bottom of the table.
    if (!Tessal::Imaging::transformPixDataInto(m_renderBuffer, source, transform, filter, &m_resizeBuffer, outsideFill,
                                               automaticParallel))
        return result;
    const bool rendered = grey ? Tessal::Imaging::renderIntoGrayImage(m_frameImage, m_renderBuffer, table, window,
                                                                      automaticParallel)
                               : Tessal::Imaging::renderOverBackground(m_frameImage, m_renderBuffer, table, window,
                                                                       QColor(Qt::black).rgba(), automaticParallel);
    // frame shares m_frameImage's data through Qt's implicit sharing.
    if (rendered)
        frame = m_frameImage;
    return result;
}

// Adds statistics to the base context's info for the same settings.
Result ImageRenderContext::info(const QJsonObject &settings)
{
    return statisticsInfo(RenderContext::info(settings), settings);
}

// On failure out is left unchanged, and result says which lookup failed.
void ImageRenderContext::currentImage(Result &result, Tessal::PixData &out)
{
    const std::shared_ptr<RenderDataContext> dataContext = RenderDataContext::find(ownerId());
    if (!dataContext) {
        result = Result::internalError("no data context");
        return;
    }
    const std::shared_ptr<Render::Image> image = dataContext->image(m_imageUid);
    if (!image || !image->isLoaded()) {
        result = Result::internalError("no image");
        return;
    }
    out = image->pixData();
    result = Result::ok();
}

// Maps each JSON point back through the inverse pan/zoom transform into image coordinates; Qt
// returns the identity when the transform cannot be inverted.
QVector<QPointF> ImageRenderContext::screenToImagePoints(const QJsonArray &points)
{
    const QTransform inverse = m_transform.inverted();
    QVector<QPointF> mapped;
    mapped.reserve(points.size());
    for (const QJsonValue &point : points)
        mapped.append(inverse.map(pointFFromJson(point.toObject())));
    return mapped;
}

} // namespace Nimbra
