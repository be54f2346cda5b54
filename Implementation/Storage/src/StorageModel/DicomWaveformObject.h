#pragma once

#include "Dicom/Model/Waveform/DicomWaveformObject.h"
#include "StorageModel/DicomObjectExtension.h"

#include <QByteArray>
#include <QVector>

#include <mutex>

namespace Nimbra::Storage {

// A waveform in storage. The sample bytes of each multiplex group are read
// from the file once, on first use, and kept for the object's life.
class DicomWaveformObject : public Tessal::Dicom::WaveformObject, public DicomObjectExtension
{
public:
    DicomWaveformObject(const QString &sopInstanceUid, const QString &sopClassUid, const ObjectState &state);
    ~DicomWaveformObject() override;

    static std::shared_ptr<DicomWaveformObject> create(const QString &sopInstanceUid, const QString &sopClassUid,
                                                       const ObjectState &state);

    void copyTo(const std::shared_ptr<Tessal::Dicom::Object> &target) const override;
    std::unique_ptr<Tessal::Dicom::Object> createInstance() const override;
    Tessal::Dicom::WaveformSamples groupSamples(int index) override;
    // Reads the group into the cache; the container is closed once the last
    // group is in.
    bool loadGroup(Tessal::Dicom::ObjectContainer *container, int index) override;

    QByteArray rawGroupBytes(int index);
    bool hasGroups() const { return groupCount() > 0; }
    // Loads the tags when needed and reads the multiplex groups from them.
    bool ensureGroups();
    bool isValidGroup(int index) const;

private:
    // The group's cached bytes, empty when it could not be loaded.
    QByteArray loadedGroupBytes(int index);

    // Guards the cache; the base's mutex is taken by the group getters.
    mutable std::mutex m_cacheMutex;
    QVector<QByteArray> m_groupBytes;
    int m_loadedGroups = 0;
};

} // namespace Nimbra::Storage
