#pragma once

#include "Dicom/DicomReference/ImageReference.h"
#include "Dicom/Model/DicomSeries.h"
#include "Imaging/2D/PixData.h"
#include "Imaging/2D/Window.h"
#include "Imaging/RenderTable/RenderTable.h"
#include "Json/DicomImageUid.h"
#include "StorageModel/SeriesRecord.h"

#include <QHash>
#include <QStringList>

#include <atomic>
#include <condition_variable>

namespace Tessal {
class MethodController;
}

namespace Nimbra::Storage {

class DicomImageObject;
class DicomImageSeries;

// A storage series: what the storage role must know of a series before,
// while and after its files arrive. Counters, announced objects and flags
// live under the series mutex of the base; readers wait on it for objects
// still on their way.
class DicomSeries : public Tessal::Dicom::Series
{
public:
    DicomSeries(const QString &seriesUid, int databaseId);
    ~DicomSeries() override;

    static std::shared_ptr<DicomSeries> create(const QString &seriesUid, int databaseId);
    // Not stored (database id -1); counts, thumbnail and loading state from the record.
    static std::shared_ptr<DicomSeries> create(const SeriesRecord &record, const SeriesLoadingState &loadingState);

    int databaseId() const { return m_databaseId.load(std::memory_order_relaxed); }
    int maxInstanceNumber() const { return m_maxInstanceNumber.load(std::memory_order_relaxed); }
    void setMaxInstanceNumber(int number) { m_maxInstanceNumber.store(number, std::memory_order_relaxed); }
    QByteArray thumbnail() const;
    int volumeCount() const;
    bool isComplete() const;
    bool isAborted() const;
    SeriesLoadingState loadingState() const;
    QHash<QString, int> sopClassCounts() const;
    QHash<int, int> objectTypeCounts() const;

    // Returns the image count; the object count goes to objectCount when given.
    int counts(int *objectCount = nullptr) const;
    SeriesRecord seriesRecord() const;
    QJsonObject toJson() const { return seriesRecord().toJson(); }
    // Only the row part: UID, strings, thumbnail and counts.
    SeriesRecord seriesCounts(SeriesLoadingState *loadingState = nullptr) const;
    ObjectRecord objectRecord(const QString &sopInstanceUid, ObjectState *state = nullptr) const;
    QVector<ObjectRecord> objectRecords() const;
    QStringList remoteOnlyObjectUids() const;
    bool needsRetrieval() const;
    bool hasUnstoredObjects() const;
    QVector<std::shared_ptr<DicomImageObject>> imageObjects(const QVector<Tessal::Dicom::ImageReference> &references) const;
    // The given objects whose SOP Instance UID this series does not hold.
    QVector<std::shared_ptr<Tessal::Dicom::Object>> newObjects(
        const QVector<std::shared_ptr<Tessal::Dicom::Object>> &objects) const;

    void announceObjects(const QVector<AnnouncedObject> &entries);
    void updateFromRecord(const SeriesRecord &record, const SeriesLoadingState &loadingState);
    void setStored(bool stored);

    // Volume count and thumbnail, then wakes every waiter; false for an
    // empty series.
    bool complete();
    void markComplete();
    void setAborted(bool aborted);
    // True once the series holds more than index objects; false when the
    // series completes or is aborted first or the controller stops.
    bool waitForObject(int index, Tessal::MethodController *controller);
    int computeVolumeCount() const;
    // False when the object is no image with frames; a negative frame is the
    // middle one. Bytes stay untouched when the pixels cannot be read.
    static bool makeThumbnail(const std::shared_ptr<Tessal::Dicom::Object> &object, int frame, QByteArray &bytes);
    static QByteArray thumbnailFromPixels(const Tessal::PixData &pixels, Tessal::Window window,
                                          const Tessal::RenderTable &table);
    // The object's middle frame into this series' thumbnail; the second form
    // only while there is none and the series has no row.
    bool makeThumbnail(const std::shared_ptr<Tessal::Dicom::Object> &object);
    bool makeThumbnailIfNone(const std::shared_ptr<Tessal::Dicom::Object> &object);

    // The referenced images ordered by the layout of kind (0 series order,
    // 1 Instance Number, 2 volume) and cut into its groups; the second form
    // limits them to the given frames.
    QVector<QVector<DicomImageUid>> imageUploadGroups(const QVector<Tessal::Dicom::ImageReference> &references,
                                                      int kind) const;
    QVector<QVector<DicomImageUid>> imageUploadGroups(const QVector<Tessal::Dicom::ImageReference> &references,
                                                      const QVector<DicomImageUid> &images, int kind) const;

    void copyTo(const std::shared_ptr<Tessal::Dicom::Series> &target, bool withObjects) const override;
    std::unique_ptr<Tessal::Dicom::Series> createInstance() const override;
    void objectAttached(const std::shared_ptr<Tessal::Dicom::Object> &object) override;
    void objectMerging(const std::shared_ptr<Tessal::Dicom::Object> &existing,
                       const std::shared_ptr<Tessal::Dicom::Object> &incoming) override;
    void objectMerged(const std::shared_ptr<Tessal::Dicom::Object> &existing,
                      const std::shared_ptr<Tessal::Dicom::Object> &incoming) override;
    std::shared_ptr<Tessal::Dicom::DicomTagImageSeries> createImageSeries() const override;

    // The caller holds the series mutex.
    void moveObjectType(ObjectType from, ObjectType to);

private:
    void updateCountersLocked(quint32 oldFlags, const ObjectState &state);
    void countNewEntryLocked(quint32 flags);
    void watchTagsLoaded(const std::shared_ptr<Tessal::Dicom::Object> &object);
    bool needsRetrievalLocked() const;
    ObjectRecord objectRecordLocked(const QString &sopInstanceUid, ObjectState *state) const;
    bool makeThumbnailIfNoneLocked(const std::shared_ptr<Tessal::Dicom::Object> &object);

    QByteArray m_thumbnail;
    std::atomic<int> m_databaseId;
    bool m_complete = false;
    bool m_aborted = false;
    int m_tableObjectCount = 0;
    int m_tableImageCount = 0;
    int m_frameCount = 0;
    int m_volumeCount = 0;
    std::atomic<int> m_maxInstanceNumber{0};
    SeriesLoadingState m_loadingState;
    QHash<QString, int> m_sopClassCounts;
    QHash<int, int> m_objectTypeCounts;
    QStringList m_objectUids;
    QHash<QString, AnnouncedObject> m_pendingObjects;
    std::condition_variable m_objectWaiters;
    ObjectState m_replacedState;
};

} // namespace Nimbra::Storage
