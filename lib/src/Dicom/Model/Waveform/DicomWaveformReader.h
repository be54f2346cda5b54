/*
 * Declares free functions that read waveform multiplex groups by index from a DICOM dataset, given
 * either as a tag reader or as a parsed tags hierarchy, into a WaveformMetaData descriptor and a
 * separate sample format. It also declares helpers that map coded concepts to channel types and
 * metrics, and helpers that pull typed values out of sequence items with a caller-supplied
 * default.
 */
#pragma once

#include "Dicom/DicomTagReader.h"
#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"
#include "Dicom/Model/Waveform/WaveformMetaData.h"

namespace Tessal {
namespace Dicom {

// Bits per stored sample plus its interpretation text; a format with zero or negative bits
// allocated counts as invalid.
struct WaveformSampleFormat
{
    int32_t bitsAllocated = 0;
    QString sampleInterpretation;

    bool isValid() const { return bitsAllocated > 0; }
    // Integer division, so 16 bits gives 2, while any bit count below 8 gives 0 and a remainder is
    // dropped.
    int bytesPerSample() const { return bitsAllocated / 8; }
    // Logs an unsupported pair of bit count and interpretation.
    int samplesType() const;
};

int readWaveformGroupCount(const TagsHierarchy &tags);
int readWaveformGroupCount(const DicomTagReader &dataset);
WaveformMetaData readWaveformGroup(const DicomTagReader &dataset, int index);
WaveformSampleFormat readWaveformSampleFormat(const DicomTagReader &dataset, int index);
WaveformMetaData readWaveformGroup(const TagsHierarchy &tags, int index);
WaveformMetaData readWaveformGroupItem(const TagSequence &sequence, int index, bool bigEndian);
WaveformSampleFormat readWaveformSampleFormat(const TagsHierarchy &tags, int index);
WaveformSampleFormat readWaveformSampleFormat(const TagSequence &sequence, int index);

int waveformChannelTypeFromConcept(int codeId);
int waveformChannelTypeFromCode(const QString &codeValue, const QString &scheme, const QString &version);
int waveformChannelMetricFromCode(const QString &codeValue, const QString &scheme, const QString &version,
                                  double &unitFactor);

double itemValueAsDouble(const TagSequence &sequence, int index, const TagKey &key, double defaultValue);
int itemValueAsInt(const TagSequence &sequence, int index, const TagKey &key, int defaultValue);
int64_t itemValueAsInt64(const TagSequence &sequence, int index, const TagKey &key, int64_t defaultValue);
QByteArray itemValueAsBytes(const TagSequence &sequence, int index, const TagKey &key,
                            const QByteArray &defaultValue = QByteArray());
QString itemValueAsString(const TagSequence &sequence, int index, const TagKey &key,
                          const QString &defaultValue = QString());
double variantToDouble(const QVariant &value, bool *ok);
int64_t variantToInt64(const QVariant &value, int64_t defaultValue);

} // namespace Dicom
} // namespace Tessal
