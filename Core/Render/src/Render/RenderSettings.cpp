#include "Render/RenderSettings.h"

#include "Encoder/SimdConfig.h"

#include <QCommandLineOption>
#include <QJsonValue>

#include <atomic>
#include <limits>
#include <mutex>

namespace Nimbra {

namespace Render {

namespace {

const QCommandLineOption deviceOption(QStringLiteral("device"), QStringLiteral("render device index"),
                                      QStringLiteral("index"));
const QCommandLineOption renderBandwidthOption(QStringLiteral("render-bandwidth"),
                                               QStringLiteral("bandwidth in bits/sec for each render context"),
                                               QStringLiteral("number"));
const QCommandLineOption noImageCacheOption(QStringLiteral("no-image-cache"),
                                            QStringLiteral("disable image caching"));
const QCommandLineOption noVolumeCacheOption(QStringLiteral("no-volume-cache"),
                                             QStringLiteral("disable volume caching"));
const QCommandLineOption noCacheOption(QStringLiteral("no-cache"),
                                       QStringLiteral("disable image and volume caching"));
const QCommandLineOption showJpegEncoderParamsOption(QStringLiteral("show-jpeg-encoder-params"),
                                                     QStringLiteral("show jpeg encoder params"));
const QCommandLineOption jpegEncoderMaxSimdBitsOption(
    QStringLiteral("jpeg-encoder-max-simd-bits"),
    QStringLiteral("maximum width in bits for SIMD used for jpeg encoding"), QStringLiteral("number"));

constexpr int unlimitedSimdBits = std::numeric_limits<int>::max();
const QSize defaultMaxImageSize(7680, 4320);

std::atomic<int> simdBits{unlimitedSimdBits};
std::atomic<bool> showEncoderParams{false};
std::atomic<qint64> bandwidth{0};
std::atomic<bool> imageCache{true};
std::atomic<bool> volumeCache{true};

std::mutex imageSizeMutex;
QSize maxImageSize = defaultMaxImageSize;

} // namespace

void addRenderOptions(QCommandLineParser &parser)
{
    for (const QCommandLineOption *option :
         {&deviceOption, &renderBandwidthOption, &noImageCacheOption, &noVolumeCacheOption, &noCacheOption,
          &showJpegEncoderParamsOption, &jpegEncoderMaxSimdBitsOption})
        parser.addOption(*option);
}

bool applyRenderOptions(const QCommandLineParser &parser)
{
    if (parser.isSet(jpegEncoderMaxSimdBitsOption)) {
        simdBits = parser.value(jpegEncoderMaxSimdBitsOption).toInt(nullptr, 10);
        // The cap narrows the kernels every later encode uses.
        Jpeg::setMaxSimdBits(simdBits);
    }
    if (parser.isSet(showJpegEncoderParamsOption))
        showEncoderParams = true;
    if (parser.isSet(renderBandwidthOption))
        bandwidth = parser.value(renderBandwidthOption).toLongLong(nullptr, 10);
    const bool noCache = parser.isSet(noCacheOption);
    if (noCache || parser.isSet(noImageCacheOption))
        imageCache = false;
    if (noCache || parser.isSet(noVolumeCacheOption))
        volumeCache = false;
    return true;
}

int renderDeviceOption(const QCommandLineParser &parser, int defaultIndex)
{
    if (!parser.isSet(deviceOption))
        return defaultIndex;
    return parser.value(deviceOption).toInt(nullptr, 10);
}

bool readRenderImageSize(const QJsonObject &configuration)
{
    const auto entry = configuration.constFind(QLatin1String("max_render_image_size"));
    if (entry == configuration.constEnd())
        return true;
    const QJsonObject size = entry->toObject();
    const int width = size.value(QLatin1String("width")).toInt(0);
    const int height = size.value(QLatin1String("height")).toInt(0);

    std::lock_guard<std::mutex> lock(imageSizeMutex);
    if (width > 0)
        maxImageSize.setWidth(width);
    if (height > 0)
        maxImageSize.setHeight(height);
    return true;
}

QSize maxRenderImageSize()
{
    std::lock_guard<std::mutex> lock(imageSizeMutex);
    return maxImageSize;
}

int jpegEncoderMaxSimdBits() { return simdBits; }
bool showJpegEncoderParams() { return showEncoderParams; }
qint64 renderBandwidth() { return bandwidth; }
bool imageCacheEnabled() { return imageCache; }
bool volumeCacheEnabled() { return volumeCache; }

void resetRenderSettings()
{
    simdBits = unlimitedSimdBits;
    showEncoderParams = false;
    bandwidth = 0;
    imageCache = true;
    volumeCache = true;
    std::lock_guard<std::mutex> lock(imageSizeMutex);
    maxImageSize = defaultMaxImageSize;
}

} // namespace Render

} // namespace Nimbra
