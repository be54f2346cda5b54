/*
 * Converts capture parameters to and from URL query items. The target series fields and the source
 * image fields use distinct item names, so CaptureParams reads both halves from one query and
 * writes both into one. A sourceFrame that does not parse as an integer leaves the image's frame
 * unchanged.
 */
#include "Query/CaptureParams.h"

#include "Query/QueryItems.h"

namespace Nimbra {

CaptureSeriesParams CaptureSeriesParams::fromUrlQuery(const QUrlQuery &query)
{
    CaptureSeriesParams params;
    params.study = queryItemValue(query, QStringLiteral("study"));
    params.series = queryItemValue(query, QStringLiteral("series"));
    params.modality = queryItemValue(query, QStringLiteral("modality"));
    params.region = queryItemValue(query, QStringLiteral("region"));
    params.description = queryItemValue(query, QStringLiteral("description"));
    return params;
}

bool CaptureSeriesParams::hasSeriesParameters(const QString &sourceSeries) const
{
    // Needs a study plus something that picks or describes the series: its own value, a modality,
    // or the source image's series. For example, a study with empty series and modality gives true
    // with a non-empty sourceSeries and false without one.
    return !study.isEmpty() && (!series.isEmpty() || !modality.isEmpty() || !sourceSeries.isEmpty());
}

void CaptureSeriesParams::toUrlQuery(QUrlQuery &query) const
{
    // study is always written, even when empty; the four others only when non-empty.
    addQueryItem(query, QStringLiteral("study"), study);
    const std::pair<const char *, const QString *> optional[] = {
        {"series", &series}, {"modality", &modality}, {"region", &region}, {"description", &description}};
    for (const auto &item : optional) {
        if (!item.second->isEmpty())
            addQueryItem(query, QLatin1String(item.first), *item.second);
    }
}

CaptureSourceParams CaptureSourceParams::fromUrlQuery(const QUrlQuery &query)
{
    CaptureSourceParams params;
    params.series = queryItemValue(query, QStringLiteral("sourceSeries"));
    params.image.sopInstanceUid = queryItemValue(query, QStringLiteral("sourceInstance"));
    params.image.sopClassUid = queryItemValue(query, QStringLiteral("sourceClass"));
    bool ok = false;
    const int frame = queryItemValue(query, QStringLiteral("sourceFrame")).toInt(&ok);
    if (ok)
        params.image.frame = frame;
    return params;
}

bool CaptureSourceParams::isValid() const
{
    return !series.isEmpty() && !image.sopInstanceUid.isEmpty() && !image.sopClassUid.isEmpty();
}

bool CaptureSourceParams::isEmpty() const
{
    // A frame below 0 counts as unset, so only a source with every field unset is empty.
    return series.isEmpty() && image.sopInstanceUid.isEmpty() && image.sopClassUid.isEmpty() && image.frame < 0;
}

void CaptureSourceParams::toUrlQuery(QUrlQuery &query) const
{
    if (!series.isEmpty())
        addQueryItem(query, QStringLiteral("sourceSeries"), series);
    // Instance and class are written only as a pair, and the frame only with them; a source with
    // just a series writes only sourceSeries.
    if (image.sopInstanceUid.isEmpty() || image.sopClassUid.isEmpty())
        return;
    addQueryItem(query, QStringLiteral("sourceInstance"), image.sopInstanceUid);
    addQueryItem(query, QStringLiteral("sourceClass"), image.sopClassUid);
    if (image.frame >= 0)
        addQueryItem(query, QStringLiteral("sourceFrame"), int(image.frame));
}

CaptureParams CaptureParams::fromUrlQuery(const QUrlQuery &query)
{
    return {CaptureSeriesParams::fromUrlQuery(query), CaptureSourceParams::fromUrlQuery(query)};
}

bool CaptureParams::hasSeriesParameters() const
{
    // The source image's series counts as a series parameter here.
    return series.hasSeriesParameters(source.series);
}

void CaptureParams::toUrlQuery(QUrlQuery &query) const
{
    series.toUrlQuery(query);
    source.toUrlQuery(query);
}

} // namespace Nimbra
