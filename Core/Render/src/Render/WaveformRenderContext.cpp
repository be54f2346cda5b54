/*
 * Draws one waveform group of the data context as a paper-style trace: a millimetre grid, one
 * polyline per channel with its label, and a speed and gain ruler. update picks the waveform by
 * uid; applyClutSettings sets pixel density and colors; applyTransform sets paper speed, gain,
 * scroll position and signal filters, whose output is cached per channel in m_filteredChannels.
 * render holds the reference mutex while it runs update and then draw, which rebuilds the cached
 * grid image only when m_gridDirty is set or no grid exists. Samples are looked up again through
 * the data context on each filter change and each draw, so a vanished context or waveform gives an
 * empty image.
 */
#include "Render/WaveformRenderContext.h"

#include "Json/ValueCodecs.h"
#include "Log/Log.h"
#include "Render/RenderDataContext.h"
#include "Render/Waveform.h"
#include "SignalFilters/SignalFilterBaseline.h"
#include "SignalFilters/SignalFilterButterworth.h"
#include "SignalFilters/SignalFilterLMS.h"

#include <QColor>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace Nimbra {

namespace {

// Below this the grid would hold more cells than pixels can show.
constexpr double smallestPixelPerMM = 0.5;
// Keeps scroll offsets inside int whatever the browser sends.
constexpr double largestOffset = 1e9;

// Forces full alpha and keeps only the low 24 bits, so a stored 0xAARRGGBB value still paints
// opaque.
QColor opaque(quint32 rgb) { return QColor::fromRgb(QRgb(0xFF000000u | (rgb & 0xFFFFFFu))); }

// Turns a pixel offset into an int: NaN gives 0, values are clamped to ±1e9, and the fraction is
// truncated toward zero. For example, 2.7e9 gives 1000000000 and -3.6 gives -3.
int clampedInt(double value)
{
    if (std::isnan(value))
        return 0;
    return int(std::trunc(std::clamp(value, -largestOffset, largestOffset)));
}

// Looks the data context up by id on every call, so a context that is gone gives empty samples
// instead of a dangling reference.
Tessal::Dicom::WaveformSamples currentSamples(qint64 dataContextId, const DicomWaveformUid &uid)
{
    const std::shared_ptr<RenderDataContext> dataContext = RenderDataContext::find(dataContextId);
    if (!dataContext)
        return Tessal::Dicom::WaveformSamples();
    const std::shared_ptr<Render::Waveform> waveform = dataContext->waveform(uid);
    return waveform ? waveform->samples() : Tessal::Dicom::WaveformSamples();
}

} // namespace

// Accepts only a string of at least seven characters; a missing, null or empty value fails.
// "#1a2b3c" gives 0x1A2B3C. A longer hex string keeps its low 24 bits. "rgb(10, 20, 30)" drops its
// first four characters and its last character, then splits the rest on commas, giving 0x0A141E.
// Any other text of seven or more characters returns true and leaves color unchanged.
bool colorFromJson(const QJsonValue &value, quint32 &color)
{
    if (!value.isNull() && !value.isString() && !value.isUndefined())
        return false;
    const QString text = value.toString();
    if (text.size() < 7)
        return false;
    bool ok = false;
    if (text.startsWith(QLatin1Char('#'))) {
        const uint number = text.mid(1).toUInt(&ok, 16);
        if (!ok)
            return false;
        color = number & 0xFFFFFFu;
        return true;
    }
    if (text.startsWith(QLatin1Char('r'))) {
        // Assumes the four-character prefix "rgb(" and a closing ")"; any other 'r' text reaches
        // the split with whatever characters are left.
        const QStringList parts = text.mid(4, text.size() - 5).split(QLatin1Char(','));
        if (parts.size() != 3)
            return false;
        int rgb[3];
        for (int i = 0; i < 3; ++i) {
            rgb[i] = parts[i].trimmed().toInt(&ok, 10);
            if (!ok)
                return false;
        }
        color = (quint32(rgb[0]) << 16) | (quint32(rgb[1]) << 8) | quint32(rgb[2]);
        return true;
    }
    return true;
}

WaveformRenderContext::WaveformRenderContext(qint64 id, const std::shared_ptr<RenderDataContext> &dataContext)
    : RenderContext(id, dataContext)
{
}

// Lets the base settings run first. A "waveform" key must then hold a valid uid object, or the
// request is refused and the current waveform is kept.
Result WaveformRenderContext::update(const QJsonObject &settings)
{
    const Result base = RenderContext::update(settings);
    if (base.isError())
        return base;
    const auto waveform = settings.constFind(QLatin1String("waveform"));
    if (waveform != settings.constEnd()) {
        const DicomWaveformUid uid = DicomWaveformUid::fromJson(waveform->toObject());
        if (!uid.isValid())
            return Result::badRequest("invalid waveform uid");
        // Filtered channels of another waveform must never be drawn.
        if (!(uid == m_waveformUid))
            m_filteredChannels.clear();
        m_waveformUid = uid;
    }
    return Result::ok();
}

Result WaveformRenderContext::applyClutSettings(const QJsonObject &settings)
{
    const Result base = RenderContext::applyClutSettings(settings);
    if (base.isError())
        return base;
    // A pixel density that is missing, not a number, or below smallestPixelPerMM is silently
    // ignored and the previous value stays. Only a real change marks the grid for redraw.
    const auto pixelSize = settings.constFind(QLatin1String("pixel_size"));
    if (pixelSize != settings.constEnd()) {
        if (!pixelSize->isObject())
            return Result::badRequest("'pixel_size' isn't an object");
        const QJsonObject size = pixelSize->toObject();
        for (auto [key, member] : {std::pair{"pixelPerHMM", &m_pixelPerHMM}, std::pair{"pixelPerYMM", &m_pixelPerYMM}}) {
            const double value = size.value(QLatin1String(key)).toDouble(0.0);
            if (value >= smallestPixelPerMM && value != *member) {
                *member = value;
                m_gridDirty = true;
            }
        }
    }
    // Without a "color" key the call succeeds. If it is present, all five colors must be given, as
    // applyColors checks.
    const auto colors = settings.constFind(QLatin1String("color"));
    if (colors == settings.constEnd())
        return Result::ok();
    if (!colors->isObject())
        return Result::badRequest("'color' isn't an object");
    return applyColors(colors->toObject());
}

Result WaveformRenderContext::applyColors(const QJsonObject &colors)
{
    // Grid and background are kept until all five read; the others are
    // stored as they come.
    quint32 grid = m_gridColor;
    quint32 background = m_backgroundColor;
    const struct
    {
        const char *key;
        quint32 *color;
        const char *error;
    } steps[] = {
        {"grid", &grid, "invalid grid color"},
        {"background", &background, "invalid background color"},
        {"wave", &m_waveColor, "invalid wave color"},
        {"ruler", &m_rulerColor, "invalid ruler color"},
        {"annotation", &m_annotationColor, "invalid annotation color"},
    };
    for (const auto &step : steps) {
        if (!colorFromJson(colors.value(QLatin1String(step.key)), *step.color))
            return Result::badRequest(step.error);
    }
    // A failure on any key returns before this point, so the grid and background colors change
    // only when all five colors parse. The grid is redrawn only when one of the two actually
    // changed.
    m_gridDirty = m_gridDirty || grid != m_gridColor || background != m_backgroundColor;
    m_gridColor = grid;
    m_backgroundColor = background;
    return Result::ok();
}

Result WaveformRenderContext::applyTransform(const QJsonObject &settings)
{
    // Both scales must be strictly positive. The negated comparisons also refuse NaN and missing
    // keys, which read as 0.0.
    const auto grid = settings.constFind(QLatin1String("grid"));
    if (grid != settings.constEnd()) {
        if (!grid->isObject())
            return Result::badRequest("'grid' is not an object");
        const QJsonObject scale = grid->toObject();
        const double mmPerSec = scale.value(QLatin1String("mm_per_sec")).toDouble(0.0);
        const double mmPerUnit = scale.value(QLatin1String("mm_per_unit")).toDouble(0.0);
        if (!(mmPerSec > 0.0) || !(mmPerUnit > 0.0))
            return Result::badRequest("invalid 'grid'");
        m_mmPerSec = mmPerSec;
        m_mmPerUnit = mmPerUnit;
    }
    const auto position = settings.constFind(QLatin1String("position"));
    if (position != settings.constEnd()) {
        const QPointF point = pointFFromJson(position->toObject());
        // Only a vertical move dirties the grid, because drawGrid shifts rows by offY. Horizontal
        // scrolling moves the trace but not the grid columns.
        m_gridDirty = m_gridDirty || point.y() != m_position.y();
        m_position = point;
    }
    // Speed, gain and position are already stored when this runs, so a bad filter request leaves
    // them changed.
    const Result filters = applyFilterSettings(settings);
    if (filters.isError())
        return filters;
    // A resized view needs a grid image of the new size.
    m_gridDirty = m_gridDirty || imageSize() != m_gridImage.size();
    return Result::ok();
}

Result WaveformRenderContext::applyFilterSettings(const QJsonObject &settings)
{
    // Filter settings are ignored until the waveform has samples, because the filters need the
    // sampling frequency.
    const Tessal::Dicom::WaveformSamples samples = currentSamples(ownerId(), m_waveformUid);
    if (!samples.hasData())
        return Result::ok();
    const auto filterEntry = settings.constFind(QLatin1String("filter"));
    if (filterEntry == settings.constEnd())
        return Result::ok();
    if (!filterEntry->isObject())
        return Result::badRequest("'filter' is not an object");
    const QJsonObject filter = filterEntry->toObject();
    // A missing or non-positive value disables the filter of that type. The default of -1 makes a
    // filter object without "value" act as a disable.
    const double value = filter.value(QLatin1String("value")).toDouble(-1.0);
    const QString type = filter.value(QLatin1String("type")).toString().toLower();

    if (value <= 0.0) {
        m_filters.disable(type);
    } else {
        // An existing filter of the right class is reused and reconfigured. Otherwise a new one
        // replaces whatever was stored under the type.
        std::shared_ptr<SignalFilter> existing = m_filters.find(type).filter;
        if (type == QLatin1String("lp")) {
            auto butterworth = std::dynamic_pointer_cast<SignalFilterButterworth>(existing);
            if (!butterworth) {
                butterworth = std::make_shared<SignalFilterButterworth>();
                m_filters.insert(type, butterworth);
            }
            SignalFilterButterworth::Parameters parameters = butterworth->parameters();
            // A fractional rate stays as it is: truncated, below 1 Hz it would be 0.
            parameters.sampleRate = samples.frequency;
            parameters.type = SignalFilterButterworth::LowPass;
            parameters.cutoff = value;
            butterworth->setParameters(parameters);
        } else if (type == QLatin1String("hp")) {
            auto baseline = std::dynamic_pointer_cast<SignalFilterBaseline>(existing);
            if (!baseline) {
                baseline = std::make_shared<SignalFilterBaseline>();
                m_filters.insert(type, baseline);
            }
            // The high-pass baseline filter takes only the sample rate; the requested value only
            // has to be positive to switch it on.
            baseline->setSampleRate(float(samples.frequency));
        } else if (type == QLatin1String("lms")) {
            auto lms = std::dynamic_pointer_cast<SignalFilterLMS>(existing);
            if (!lms) {
                lms = std::make_shared<SignalFilterLMS>();
                m_filters.insert(type, lms);
            }
            SignalFilterLMS::Parameters parameters;
            parameters.order = 1;
            // The LMS frequency is clamped to 1..1000 and truncated, so 0.5 becomes 1 and 60.9
            // becomes 60.
            parameters.frequency = int(std::clamp(value, 1.0, 1000.0));
            parameters.step = 0.01;
            lms->setParameters(parameters);
        } else {
            return Result::badRequest("invalid filter type");
        }
        m_filters.markChanged();
        m_filters.enable(type);
    }

    // Every channel is refiltered from the raw samples through all enabled filters together, so
    // filters never stack on earlier output.
    if (m_filters.isChanged()) {
        const int channelCount = samples.channels.size();
        m_filteredChannels.resize(channelCount);
        for (int i = 0; i < channelCount; ++i) {
            const QVector<double> values = samples.channelValues(i);
            m_filteredChannels[i] = m_filters.applyEnabled(std::vector<double>(values.cbegin(), values.cend()));
        }
        m_filters.clearChanged();
    }
    return Result::ok();
}

Result WaveformRenderContext::render(QImage &frame, const QJsonObject &settings)
{
    // The frame is cleared first, so a refused update or a failed draw returns a null image, never
    // the previous one.
    frame = QImage();
    std::lock_guard<std::mutex> lock(referenceMutex());
    const Result result = update(settings);
    if (result.isError())
        return result;
    frame = draw();
    return result;
}

void WaveformRenderContext::drawGrid(int offY)
{
    const QSize size = imageSize();
    const double pxX = m_pixelPerHMM;
    const double pxY = m_pixelPerYMM;
    // The density is rounded down to whole dots per metre, as draw also does. For example, 800 px
    // at 4 px/mm gives 800000 / 4000 = 200 mm.
    const int widthMM = qRound(size.width() * 1000.0 / int(pxX * 1000));
    const int heightMM = qRound(size.height() * 1000.0 / int(pxY * 1000));

    m_gridImage = QImage(size, QImage::Format_ARGB32_Premultiplied);
    m_gridImage.fill(opaque(m_backgroundColor));
    QPainter painter(&m_gridImage);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(opaque(m_gridColor), 1));

    // Rows are rounded up to a whole number of 5 mm blocks, so the wrap below keeps the major
    // lines every 5 mm. For example, 62 mm becomes 65 mm, which is 260 px at 4 px/mm.
    const int gridHeightMM = (heightMM + 4) / 5 * 5;
    const int gridPx = int(gridHeightMM * pxY);
    if (widthMM > 0 && gridPx > 0) {
        // C++ % keeps the sign of offY, so shift lies in (-gridPx, gridPx). Adding gridPx in the
        // fmod below keeps its argument non-negative. For example, offY -300 gives shift -40, and
        // row 0 lands at fmod(0 + 260 - 40, 260) = 220.
        const int shift = offY % gridPx;
        QVector<QPoint> dots;
        for (int r = 0; r < gridHeightMM; ++r) {
            const int yRow = int(std::fmod(r * pxY + gridPx + shift, double(gridPx)));
            // Every fifth row is a solid major line. Other rows get a dot at each millimetre
            // column except every fifth one, where the vertical major lines cross.
            if (r % 5 == 0) {
                painter.drawLine(0, yRow, size.width(), yRow);
                continue;
            }
            dots.clear();
            for (int c = 1; c < widthMM; ++c) {
                if (c % 5 != 0)
                    dots.append(QPoint(int(c * pxX), yRow));
            }
            painter.drawPoints(dots.constData(), dots.size());
        }
        for (int c = 0; c < widthMM; c += 5)
            painter.drawLine(int(c * pxX), 0, int(c * pxX), size.height());
    }
    m_gridDirty = false;
}

QImage WaveformRenderContext::draw()
{
    const qint64 dataContextId = ownerId();
    const std::shared_ptr<RenderDataContext> dataContext = RenderDataContext::find(dataContextId);
    if (!dataContext) {
        Tessal::Log::error(
            QStringLiteral("invalid render context state: parent data context #%1 not found").arg(dataContextId));
        return QImage();
    }
    const std::shared_ptr<Render::Waveform> waveform = dataContext->waveform(m_waveformUid);
    if (!waveform || !waveform->isLoaded()) {
        Tessal::Log::error(QStringLiteral("no such waveform UID in the parent data context"));
        return QImage();
    }
    const Tessal::Dicom::WaveformSamples samples = waveform->samples();

    const QSize size = imageSize();
    if (size.isEmpty())
        return QImage();
    const double pxX = m_pixelPerHMM;
    const double pxY = m_pixelPerYMM;
    const double S = m_mmPerSec;
    const double U = m_mmPerUnit;
    const double px = m_position.x();
    // Dot densities are stored on the frame and reused for the millimetre sizes, matching the
    // rounding in drawGrid.
    const int dpmX = int(pxX * 1000);
    const int dpmY = int(pxY * 1000);
    const int widthMM = qRound(size.width() * 1000.0 / dpmX);
    const int heightMM = qRound(size.height() * 1000.0 / dpmY);
    // position.x is a time offset in seconds. At 25 mm/s and 4 px/mm, x = -2 gives offX = -200 px,
    // so the sample at 2 s lands on the left edge.
    const int offX = clampedInt(px * S * pxX);
    const int offY = clampedInt(m_position.y() * U * pxY);
    // Channel k has its baseline at (k + 1) × spacing mm, which is 0.003 units of gain per channel
    // step.
    const double spacing = U * 0.003;
    const auto toPixels = [pxX, pxY](double x, double y) { return QPointF(x * pxX, y * pxY); };

    QImage frame(size, QImage::Format_ARGB32_Premultiplied);
    frame.setDotsPerMeterX(dpmX);
    frame.setDotsPerMeterY(dpmY);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(std::max(1, int(4 * pxY)));
    const QPen annotationPen(opaque(m_annotationColor), 1.0);
    const QPen rulerPen(opaque(m_rulerColor), 2);
    const QPen wavePen(opaque(m_waveColor), 1.0);

    if (m_gridImage.isNull() || m_gridDirty)
        drawGrid(offY);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    painter.drawImage(0, 0, m_gridImage);
    const QFontMetrics metrics(font, &frame);

    QString unit;
    const int channelCount = samples.channels.size();
    const double fs = samples.frequency;
    const double top = -offY / pxY;
    // Filtered values are used only when there is one cached vector per channel. Otherwise the raw
    // samples are drawn.
    const bool filtered = m_filteredChannels.size() == channelCount;
    for (int k = 0; k < channelCount; ++k) {
        const Tessal::WaveformChannelMetaData &info = samples.channels[k];
        if (unit.isEmpty() && info.metric == Tessal::Voltage)
            unit = QStringLiteral("V");
        const double base = (k + 1) * spacing;
        // Channels whose baseline lies outside the visible band, widened by one spacing below, are
        // skipped along with their labels.
        if (!(top <= base && base <= heightMM + spacing + top))
            continue;

        std::vector<double> values;
        if (filtered) {
            values = m_filteredChannels[k];
        } else {
            const QVector<double> plain = samples.channelValues(k);
            values.assign(plain.cbegin(), plain.cend());
        }
        // The visible time runs from where the left edge cuts the trace to whichever ends first,
        // the recording or the right edge.
        const double tStart = -std::min(px, 0.0);
        const double tEnd = std::min(double(samples.samplesPerChannel) / fs, widthMM / S - px);
        // One point per pixel column; never more columns than the frame has.
        const double span = (tEnd - tStart) * S * pxX;
        // For example, with 10 s of data at 100 px/s and x = 0 on an 800 px frame, tEnd is 8 s and
        // n is 800.
        const int n = span > 0.0 ? int(std::min(span, double(size.width()) + 1.0)) : 0;
        QPolygonF points;
        if (!values.empty()) {
            points.reserve(n);
            const qint64 last = qint64(values.size()) - 1;
            for (int j = 0; j < n; ++j) {
                const double t = j / (S * pxX) + tStart;
                // The sample index is the time times the frequency, truncated and clamped to the
                // data. At 500 Hz, t = 2.01 s reads sample 1005.
                const qint64 index = std::clamp(qint64(t * fs), qint64(0), last);
                const double v = values[std::size_t(index)];
                points.append(QPointF(t * S * pxX + offX, offY + (base - info.sampleScaleFactor * v * U) * pxY));
            }
        }
        painter.setPen(wavePen);
        painter.drawPolyline(points);

        // A channel of a known type is labelled with its type name; otherwise its own label text
        // is used.
        const QString label = Tessal::isValidWaveformChannelType(info.type) ? info.name() : info.label;
        QRectF box(metrics.boundingRect(label));
        // The label sits 5 mm from the left on the channel baseline and moves with the vertical
        // scroll. The box is grown by a margin and filled with the background so the text stays
        // readable over the trace.
        const QPointF anchor(5 * pxX, box.height() * 0.5 + offY + base * pxY);
        box.moveBottomLeft(anchor);
        box.adjust(-3, -3, 6, 6);
        painter.setPen(annotationPen);
        painter.setBrush(opaque(m_backgroundColor));
        painter.drawRect(box);
        painter.setBrush(Qt::NoBrush);
        painter.drawText(anchor, label);
    }

    // The ruler's vertical bar spans U / 1000 mm from 5 mm down, showing one milli-unit. Its
    // horizontal bar spans S mm from 5 mm, showing one second.
    const double unitHeight = U / 1000 + 5;
    painter.setPen(rulerPen);
    painter.drawLine(toPixels(5, 5), toPixels(S + 5, 5));
    painter.drawLine(toPixels(5, 5), toPixels(5, unitHeight));
    painter.drawLine(toPixels(4, unitHeight), toPixels(6, unitHeight));
    // A tick 10 mm along marks 10 / S seconds, which is 0.4 s at 25 mm/s.
    painter.drawLine(toPixels(15, 4), toPixels(15, 6));
    painter.drawLine(toPixels(S + 5, 4), toPixels(S + 5, 6));

    const auto number = [](double value) { return QString::number(value, 'g', 6); };
    const struct
    {
        QPointF anchor;
        QString text;
        double angle;
    } rulerLabels[] = {
        {{15, 2}, QStringLiteral("%1sec").arg(number(10 / S)), 0},
        {{S + 5, 2}, QStringLiteral("1sec"), 0},
        {{2, unitHeight}, QStringLiteral("1m%1").arg(unit), -90},
        {{S + 65, 2}, QStringLiteral("%1mm/sec %2mm/m%3").arg(number(S), number(U / 1000), unit), 0},
    };
    painter.setPen(annotationPen);
    // Each label is centred on its anchor by drawing its centred box after moving the painter
    // there. Rotating by -90 turns the gain label upright, and the transform is reset before the
    // next label.
    for (const auto &label : rulerLabels) {
        QRectF box(metrics.boundingRect(label.text));
        box.moveCenter(QPointF(0, 0));
        painter.translate(toPixels(label.anchor.x(), label.anchor.y()));
        painter.rotate(label.angle);
        painter.drawText(box.bottomLeft(), label.text);
        painter.resetTransform();
    }
    painter.end();
    return frame;
}

} // namespace Nimbra
