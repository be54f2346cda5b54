/*
 * Holds the render role's tunables in one SettingsStore: command-line options fill it through
 * applyOptions, the JSON configuration through readConfiguration, and each getter reads back one
 * field. A value never given keeps its Settings default, and resetRenderSettings restores every
 * default. The JPEG SIMD cap is written both to the store and to the encoder, so the two agree.
 */
#include "Render/RenderSettings.h"

#include "Encoder/SimdConfig.h"
#include "Json/JsonNumber.h"
#include "Log/Log.h"
#include "ObjectCache/CacheMemoryLimits.h"
#include "Settings/SettingsStore.h"

#include <QCommandLineOption>
#include <QJsonValue>

#include <algorithm>
#include <limits>

namespace Nimbra {

namespace Render {

namespace {

const QCommandLineOption deviceIndexOption(QStringLiteral("device"), QStringLiteral("render device index"),
                                      QStringLiteral("index"));
// Stored as given, with no range check; 0 is also the default when the option is absent.
const QCommandLineOption renderBandwidthOption(QStringLiteral("render-bandwidth"),
                                               QStringLiteral("bandwidth in bits/sec for each render context"),
                                               QStringLiteral("number"));
const QCommandLineOption noImageCacheOption(QStringLiteral("no-image-cache"),
                                            QStringLiteral("disable image caching"));
const QCommandLineOption noVolumeCacheOption(QStringLiteral("no-volume-cache"),
                                             QStringLiteral("disable volume caching"));
// Turns off both caches, exactly as passing --no-image-cache and --no-volume-cache together.
const QCommandLineOption noCacheOption(QStringLiteral("no-cache"),
                                       QStringLiteral("disable image and volume caching"));
const QCommandLineOption showJpegEncoderParamsOption(QStringLiteral("show-jpeg-encoder-params"),
                                                     QStringLiteral("show jpeg encoder params"));
const QCommandLineOption jpegEncoderMaxSimdBitsOption(
    QStringLiteral("jpeg-encoder-max-simd-bits"),
    QStringLiteral("maximum width in bits for SIMD used for jpeg encoding"), QStringLiteral("number"));

struct Settings
{
    // Not limited by --jpeg-encoder-max-simd-bits.
    int jpegEncoderMaxSimdBits = std::numeric_limits<int>::max();
    bool showJpegEncoderParams = false;
    qint64 renderBandwidth = 0;
    bool imageCacheEnabled = true;
    bool volumeCacheEnabled = true;
    // Replaced one axis at a time by max_render_image_size in the configuration.
    QSize maxRenderImageSize{7680, 4320};
    // 0: derived from the machine's memory (maxVolumeVoxels).
    qint64 maxVolumeVoxels = 0;
};

using Store = SettingsStore<Settings>;

// Reads one field of the shared settings through a pointer to that member.
template <typename T>
T get(T Settings::*member)
{
    return Store::instance().get(member);
}

} // namespace

void addOptions(QCommandLineParser &parser)
{
    for (const QCommandLineOption *option :
         {&deviceIndexOption, &renderBandwidthOption, &noImageCacheOption, &noVolumeCacheOption, &noCacheOption,
          &showJpegEncoderParamsOption, &jpegEncoderMaxSimdBitsOption})
        parser.addOption(*option);
}

bool applyOptions(const QCommandLineParser &parser)
{
    // A value that is not a number parses as 0, which setJpegEncoderMaxSimdBits treats as the
    // narrowest cap.
    if (parser.isSet(jpegEncoderMaxSimdBitsOption))
        setJpegEncoderMaxSimdBits(parser.value(jpegEncoderMaxSimdBitsOption).toInt(nullptr, 10));
    // Runs after the SIMD cap above is set, so the logged configuration is computed with that cap
    // in place.
    if (parser.isSet(showJpegEncoderParamsOption)) {
        Store::instance().set(&Settings::showJpegEncoderParams, true);
        logJpegEncoderParams();
    }
    if (parser.isSet(renderBandwidthOption))
        Store::instance().set(&Settings::renderBandwidth, parser.value(renderBandwidthOption).toLongLong(nullptr, 10));
    const bool noCache = parser.isSet(noCacheOption);
    if (noCache || parser.isSet(noImageCacheOption))
        Store::instance().set(&Settings::imageCacheEnabled, false);
    if (noCache || parser.isSet(noVolumeCacheOption))
        Store::instance().set(&Settings::volumeCacheEnabled, false);
    // Always true: a malformed value is parsed as 0 rather than rejected.
    return true;
}

void setJpegEncoderMaxSimdBits(int bits)
{
    // Any width below one 16-bit lane means one lane everywhere; a negative
    // one must not lift the caps.
    bits = std::max(bits, 0);
    Store::instance().set(&Settings::jpegEncoderMaxSimdBits, bits);
    // The cap narrows the kernels every later encode uses.
    Jpeg::setMaxSimdBits(bits);
}

void logJpegEncoderParams()
{
    const Jpeg::SimdConfig config = Jpeg::SimdConfig().limitedByProcess();
    Tessal::Log::info(QStringLiteral("using strixa lib for jpeg encoding"));
    Tessal::Log::info(QStringLiteral("strixa encoder buffer  simd type: %1x%2")
                          .arg(config.bufferElement == 1 ? QStringLiteral("int32") : QStringLiteral("int16"))
                          .arg(config.bufferLanes()));
    Tessal::Log::info(QStringLiteral("strixa huffman encoder simd type: int16x%1").arg(config.huffmanLanes()));
    Tessal::Log::info(QStringLiteral("strixa byte stuffing   simd type: int8x%1").arg(config.stuffingLanes()));
}

int deviceOption(const QCommandLineParser &parser, int defaultIndex)
{
    if (!parser.isSet(deviceIndexOption))
        return defaultIndex;
    // A value that is not a number gives 0, so "--device x" selects device 0 rather than falling
    // back to the best device.
    return parser.value(deviceIndexOption).toInt(nullptr, 10);
}

bool readConfiguration(const QJsonObject &configuration)
{
    const auto voxels = configuration.constFind(QLatin1String("max_volume_voxels"));
    if (voxels != configuration.constEnd()) {
        // A missing, non-integer or non-positive value leaves the current setting, so the
        // memory-derived limit stays in use.
        const qint64 count = jsonInteger<qint64>(*voxels).value_or(0);
        if (count > 0)
            Store::instance().set(&Settings::maxVolumeVoxels, count);
    }
    const auto entry = configuration.constFind(QLatin1String("max_render_image_size"));
    if (entry == configuration.constEnd())
        return true;
    // A value that is not an object gives an empty object, both sizes read as 0 and nothing
    // changes.
    const QJsonObject size = entry->toObject();
    const int width = jsonInteger<int>(size.value(QLatin1String("width"))).value_or(0);
    const int height = jsonInteger<int>(size.value(QLatin1String("height"))).value_or(0);

    // Both axes are written in one update; an axis that is missing or not positive keeps its
    // current value, so {"width": 1920} changes only the width.
    Store::instance().update([&](Settings &settings) {
        if (width > 0)
            settings.maxRenderImageSize.setWidth(width);
        if (height > 0)
            settings.maxRenderImageSize.setHeight(height);
    });
    // Always true; bad values are skipped rather than reported.
    return true;
}

QSize maxRenderImageSize() { return get(&Settings::maxRenderImageSize); }

qint64 maxVolumeVoxels()
{
    // A configured value wins; otherwise, on a 16 GiB machine the limit is 2 Gi voxels, and an
    // unknown (negative) memory size gives 0.
    const qint64 configured = get(&Settings::maxVolumeVoxels);
    if (configured > 0)
        return configured;
    // Two bytes a voxel: a quarter of the machine's memory.
    return std::max<qint64>(Tessal::CacheMemoryLimits::systemMemory() / 8, 0);
}

int jpegEncoderMaxSimdBits() { return get(&Settings::jpegEncoderMaxSimdBits); }
bool showJpegEncoderParams() { return get(&Settings::showJpegEncoderParams); }
qint64 renderBandwidth() { return get(&Settings::renderBandwidth); }
bool imageCacheEnabled() { return get(&Settings::imageCacheEnabled); }
bool volumeCacheEnabled() { return get(&Settings::volumeCacheEnabled); }

// Restores every field to its Settings default, including a SIMD cap that was set earlier; the
// encoder's own cap is not touched.
void resetRenderSettings() { Store::instance().reset(); }

} // namespace Render

} // namespace Nimbra
