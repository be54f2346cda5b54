#pragma once

#include "Dicom/Model/Waveform/WaveformSamples.h"

#include <QJsonObject>
#include <QString>

namespace Nimbra {

// The description of one waveform group that precedes its sample bytes on
// the way from the storage role to the render role.
QJsonObject waveformMetadataToJson(const Tessal::Dicom::WaveformSamples &samples);
Tessal::WaveformMetaData waveformMetadataFromJson(const QJsonObject &object);

// Names compare without regard to case; unknown names give 0 and unknown
// codes the name "unknown".
int sampleTypeFromName(const QString &name);
QString sampleTypeName(int type);
int leadTypeFromName(const QString &name);
QString leadTypeName(int type);
int metricTypeFromName(const QString &name);
QString metricTypeName(int metric);

} // namespace Nimbra
