/*
 * Binds route parameters of the uid and waveform metadata types: one JSON text entry is parsed
 * into the type and checked, and an error result is returned when the check fails.
 */
#pragma once

#include "Http/HttpArgument.h"
#include "Json/DicomImageUid.h"
#include "Json/DicomWaveformUid.h"
#include "Json/WaveformCodec.h"

#include <QJsonDocument>

namespace Nimbra {

// Route parameters that carry a JSON object in one query item or path item.

namespace HttpArgumentDetail {

// Text that is not a JSON object, or not JSON at all, gives an empty object.
inline QJsonObject jsonObjectOf(const QString &entry)
{
    return QJsonDocument::fromJson(entry.toUtf8()).object();
}

} // namespace HttpArgumentDetail

template <>
struct HttpArgument<DicomImageUid> : HttpArgumentDetail::ByValue<DicomImageUid>
{
    static constexpr bool fromParameter = true;
    static Result bind(const QString &entry, int index, DicomImageUid &out)
    {
        out = DicomImageUid::fromJson(HttpArgumentDetail::jsonObjectOf(entry));
        // A default Result means success. An entry such as {"uid":"1.2"} has no frame, so it reads
        // as frame -1 and fails.
        return out.isValid() ? Result() : HttpArgumentDetail::conversionError(index, entry, "image uid");
    }
};

template <>
struct HttpArgument<DicomWaveformUid> : HttpArgumentDetail::ByValue<DicomWaveformUid>
{
    static constexpr bool fromParameter = true;
    static Result bind(const QString &entry, int index, DicomWaveformUid &out)
    {
        out = DicomWaveformUid::fromJson(HttpArgumentDetail::jsonObjectOf(entry));
        // Works like the image uid, with the waveform number under "number" instead of the frame.
        return out.isValid() ? Result() : HttpArgumentDetail::conversionError(index, entry, "waveform uid");
    }
};

// An empty entry passes with empty metadata.
template <>
struct HttpArgument<Tessal::WaveformMetaData> : HttpArgumentDetail::ByValue<Tessal::WaveformMetaData>
{
    static constexpr bool fromParameter = true;
    static Result bind(const QString &entry, int index, Tessal::WaveformMetaData &out)
    {
        out = waveformMetadataFromJson(HttpArgumentDetail::jsonObjectOf(entry));
        // An empty entry passes with whatever it parses to; a non-empty entry must yield valid
        // metadata.
        if (!entry.isEmpty() && !out.isValid())
            return HttpArgumentDetail::conversionError(index, entry, "waveform metadata");
        return Result();
    }
};

} // namespace Nimbra
