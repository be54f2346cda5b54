#pragma once

#include "Json/DicomWaveformUid.h"
#include "Render/FilterTable.h"
#include "Render/RenderContext.h"

#include <QImage>
#include <QJsonValue>
#include <QPointF>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

namespace Nimbra {

// "#RRGGBB" (or "#AARRGGBB", alpha dropped) or "rgb(r, g, b)"; other texts of
// seven characters or more leave `color` as it is. False for anything else.
bool colorFromJson(const QJsonValue &value, quint32 &color);

// One multiplex group of a waveform of the data context, drawn like ECG
// paper: a millimetre grid, one trace per channel, labels and a
// calibration ruler.
class WaveformRenderContext : public RenderContext
{
public:
    WaveformRenderContext(qint64 id, const std::shared_ptr<RenderDataContext> &dataContext);

    static QString typeName() { return QStringLiteral("waveform"); }

    Result render(QImage &frame, const QJsonObject &settings) override;
    Result update(const QJsonObject &settings) override;
    // The base settings, then "pixel_size" and "color".
    Result applyClutSettings(const QJsonObject &settings) override;
    // "grid", "position", then "filter".
    Result applyTransform(const QJsonObject &settings) override;

private:
    Result applyColors(const QJsonObject &colors);
    Result applyFilterSettings(const QJsonObject &settings);
    QImage draw();
    void drawGrid(int offY);

    // All guarded by the context's mutex.
    QImage m_gridImage;
    FilterTable m_filters;
    double m_mmPerSec = 50.0;
    double m_mmPerUnit = 10000.0;
    QPointF m_position;
    QVector<std::vector<double>> m_filteredChannels;
    quint32 m_gridColor = 0xFF3232;
    quint32 m_waveColor = 0x000002;
    quint32 m_rulerColor = 0x000002;
    quint32 m_backgroundColor = 0xFFFFFF;
    quint32 m_annotationColor = 0x000002;
    double m_pixelPerHMM = 96.0 / 24.5;
    double m_pixelPerYMM = 96.0 / 24.5;
    bool m_gridDirty = true;
    DicomWaveformUid m_waveformUid;
};

} // namespace Nimbra
