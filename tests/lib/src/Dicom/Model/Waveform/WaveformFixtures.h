/*
 * Builds the tag trees that the waveform reader and object tests read. entry wraps a single tag,
 * code and channel build the coded items and channel items, and groupItem turns a GroupSpec into
 * one group item whose sample data is declared but left unread. waveformTags puts the groups in a
 * sequence next to an instance UID and makes a TagsHierarchy from it. TestWaveformObject overrides
 * loading so a test can choose which group index fails, and it gives samples that hold only the
 * group's metadata.
 */
#pragma once

#include "Dicom/Model/Waveform/DicomWaveformObject.h"
#include "Dicom/Model/Waveform/DicomWaveformReader.h"

#include <QByteArray>

namespace WaveformFixtures {

using namespace Tessal::Dicom;
using Tessal::WaveformMetaData;

// The length goes to TagEntry as given, -1 by default; groupItem passes explicit lengths for its
// US, UL, OB and OW entries.
inline TagEntry entry(quint16 group, quint16 element, const QVariant &value, Vr vr = UN, int length = -1)
{
    return TagEntry(TagKey(group, element), value, vr, length);
}

inline QVariant code(const QString &value, const QString &scheme)
{
    // A coded item is a one-item sequence of value and scheme, turned into a QVariant so it can
    // sit inside another tag list.
    return TagSequence::fromTags({entry(0x0008, 0x0100, value, SH), entry(0x0008, 0x0102, scheme, SH)}).toVariant();
}

// The lead string is also stored as a plain entry, the sensitivity is written as decimal text, and
// the coded lead and unit items are added only when non-empty, which lets tests build channels
// without codes.
inline TagList channel(const QString &lead, const QString &leadScheme, const QString &unit, double sensitivity)
{
    TagList tags{entry(0x003A, 0x0210, QString::number(sensitivity), DS), entry(0x003A, 0x0203, lead, SH)};
    if (!lead.isEmpty())
        tags.append(entry(0x003A, 0x0208, code(lead, leadScheme), SQ));
    if (!unit.isEmpty())
        tags.append(entry(0x003A, 0x0211, code(unit, "UCUM"), SQ));
    return tags;
}

// The defaults describe a 16-bit "SS" group with 100 samples per channel at the frequency "500"
// that groupItem always writes.
struct GroupSpec
{
    int bits = 16;
    QString interpretation = "SS";
    qlonglong samples = 100;
    QVector<TagList> channels;
    QByteArray padding;
    // Any other value, -1 included, is written as the data length unchanged.
    int dataLength = -2; // -2: derived from the counts
};

inline TagList groupItem(const GroupSpec &spec)
{
    TagList item{entry(0x5400, 0x1004, spec.bits, US, 2), entry(0x5400, 0x1006, spec.interpretation, CS),
                 entry(0x003A, 0x0010, uint(spec.samples), UL, 4), entry(0x003A, 0x001A, QString("500"), DS),
                 entry(0x003A, 0x0005, spec.channels.size(), US, 2),
                 entry(0x003A, 0x0200, TagSequence::fromItems(spec.channels).toVariant(), SQ)};
    // Only a non-null array adds a padding entry, so the default QByteArray() adds none.
    if (!spec.padding.isNull())
        item.append(entry(0x5400, 0x100A, spec.padding, OB, spec.padding.size()));
    // With the defaults and one channel the derived length is 100 × 1 × (16 / 8) = 200 bytes.
    const int length = spec.dataLength != -2 ? spec.dataLength
                                             : int(spec.samples * spec.channels.size() * (spec.bits / 8));
    // The sample data is marked unread, so the reader sees only its declared length.
    item.append(entry(0x5400, 0x1010, UnreadTagValue::variant(), OW, length));
    return item;
}

inline TagsHierarchy waveformTags(const QVector<TagList> &groups, const QString &instance = "1.2.3.4")
{
    ObjectTags tags;
    tags.dataset = {entry(0x0008, 0x0018, instance, UI),
                    entry(0x5400, 0x0100, TagSequence::fromItems(groups).toVariant(), SQ)};
    return TagsHierarchy::create(tags, TagsHierarchy(), nullptr);
}

class TestWaveformObject : public WaveformObject
{
public:
    using WaveformObject::WaveformObject;
    // The clone keeps uid and SOP class, but failingGroup goes back to its default of -1.
    std::unique_ptr<Object> createInstance() const override
    {
        return std::make_unique<TestWaveformObject>(uid(), sopClassUid());
    }
    WaveformSamples groupSamples(int index) override { return WaveformSamples(groupInfo(index)); }
    // Every index other than failingGroup loads; with the default -1 every index succeeds.
    bool loadGroup(ObjectContainer *, int index) override { return index != failingGroup; }

    int failingGroup = -1;
};

} // namespace WaveformFixtures
