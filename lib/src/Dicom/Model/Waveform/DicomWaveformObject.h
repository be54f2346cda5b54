#pragma once

#include "Dicom/Model/DicomObject.h"
#include "Dicom/Model/Waveform/WaveformSamples.h"

#include <QVector>

namespace Tessal {

class MethodController;

namespace Dicom {

class ObjectContainer;

// A waveform instance: the descriptors of its multiplex groups come from its
// tags; subclasses hold and load the sample bytes.
class WaveformObject : public Object
{
    Q_OBJECT

public:
    WaveformObject(const QString &sopInstanceUid, const QString &sopClassUid);
    ~WaveformObject() override;

    static bool isWaveformSopClass(const QString &sopClassUid);

    // Both take the object's mutex; a tag update may run on another thread.
    int groupCount() const;
    WaveformMetaData groupInfo(int index) const;

    bool loadGroups(ObjectContainer *container, int first, int last, MethodController *controller);

    void copyTo(const std::shared_ptr<Object> &target) const override;
    bool updateFromTags() override;

    virtual WaveformSamples groupSamples(int index) = 0;
    virtual bool loadGroup(ObjectContainer *container, int index) = 0;

signals:
    void waveformLoaded(int index);

private:
    int32_t m_count = 0;
    QVector<WaveformMetaData> m_groups;
    int32_t m_loaded = 0;
};

} // namespace Dicom
} // namespace Tessal
