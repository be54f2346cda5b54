#pragma once

#include "Dicom/DicomReference/InstanceReference.h"
#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"
#include "Dicom/Model/SeriesImageInfo.h"
#include "Dicom/Model/SeriesInfo.h"

#include <QHash>
#include <mutex>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

class QThread;

namespace Tessal {
namespace Dicom {

class DicomTagImageSeries;
class Object;
class Study;

// One series: its objects in the order added and the tags all of them share.
// Lock order: study, series, then objects (one at a time).
class Series : public QObject, public std::enable_shared_from_this<Series>
{
    Q_OBJECT

public:
    explicit Series(const QString &seriesUid);
    ~Series() override;

    QString uid() const { return m_seriesUid; }
    bool isValid() const { return !m_seriesUid.isEmpty(); }

    std::shared_ptr<Study> study() const;
    void setStudy(const std::shared_ptr<Study> &study);

    int objectCount() const;
    std::shared_ptr<Object> objectAt(int index) const;
    std::shared_ptr<Object> object(const QString &sopInstanceUid) const;
    std::shared_ptr<Object> objectLocked(const QString &sopInstanceUid) const;
    // For subclasses that hold the series mutex.
    QVector<std::shared_ptr<Object>> objectListLocked() const;
    int objectCountLocked() const { return int(m_objects.size()); }
    int indexOf(const QString &sopInstanceUid) const;
    QVector<std::shared_ptr<Object>> objectList() const;
    InstanceReference instanceReference(const QString &sopInstanceUid) const;
    int taggedObjectCount() const;
    // Built on first use and cached until an image object's tags change the
    // series; null when the series class builds none.
    std::shared_ptr<DicomTagImageSeries> imageSeries() const;

    bool addObject(const std::shared_ptr<Object> &object, const ObjectTags &tags = ObjectTags());
    // The caller holds the study's mutex and announces with emitObjectAdded.
    bool insertObject(const std::shared_ptr<Object> &object, Study *study, const ObjectTags &tags,
                      bool *seriesTagsChanged, bool *studyTagsChanged, bool *imageSeriesChanged);
    void emitObjectAdded(const std::shared_ptr<Object> &object, Study *study, bool seriesTagsChanged,
                         bool studyTagsChanged, bool imageSeriesChanged);
    std::shared_ptr<Object> mergeObject(const std::shared_ptr<Object> &object, bool *added = nullptr);
    bool updateSeriesInfo(const SeriesInfo &info, const ObjectTags &tags);
    std::shared_ptr<Series> clone(bool withObjects) const;
    std::mutex *mutex() const { return &m_mutex; }

    virtual void copyTo(const std::shared_ptr<Series> &target, bool withObjects) const;
    virtual TagsHierarchy tags() const;
    virtual SeriesInfo seriesInfo() const;
    virtual QString frameOfReferenceUid() const;
    virtual SeriesImageInfo imageInfo() const;
    virtual void moveToThread(QThread *thread);
    virtual std::unique_ptr<Series> createInstance() const = 0;
    virtual void updateFromTags(const ObjectTags &tags);
    virtual bool checkSeriesInfo(const SeriesInfo &info, const ObjectTags &tags) const;
    virtual void setSeriesInfo(const SeriesInfo &info);
    // The caller holds the series mutex.
    virtual void setImageInfo(const SeriesImageInfo &info);
    virtual void objectMergedLocked(const std::shared_ptr<Object> &existing, const std::shared_ptr<Object> &incoming);
    virtual void objectAttached(const std::shared_ptr<Object> &object);
    virtual void objectMerging(const std::shared_ptr<Object> &existing, const std::shared_ptr<Object> &incoming);
    virtual void objectMerged(const std::shared_ptr<Object> &existing, const std::shared_ptr<Object> &incoming);
    // Runs without the series mutex. The base builds none.
    virtual std::shared_ptr<DicomTagImageSeries> createImageSeries() const;

    // For merges that already hold the study (when any), series and object mutexes.
    bool mergeObjectTags(Object *object, Study *study, const ObjectTags &tags, bool *seriesTagsChanged,
                         bool *studyTagsChanged);
    bool mergeTagsIntoSeries(Object *object, const ObjectTags &tags, bool *seriesTagsChanged);
    bool linkFirstObject(Object *object, const ObjectTags &seriesPart, const TagsHierarchy &studyTags,
                         const ObjectTags &tags);
    // With the study and series mutexes held: re-parents every object onto
    // the new series node; the skipped object's mutex is the caller's.
    void setTagsNode(const TagsHierarchy &tags, const Object *skip);
    TagsHierarchy tagsLocked() const { return m_tags; }
    SeriesInfo seriesInfoLocked() const { return m_seriesInfo; }
    SeriesImageInfo imageInfoLocked() const { return m_imageInfo; }

signals:
    void objectAdded(const QString &objectUid);
    void objectTagsLoaded(const QString &objectUid);
    void seriesTagsChanged();
    void imageSeriesChanged();

private:
    void attach(const std::shared_ptr<Object> &object, Study *study, const ObjectTags &tags,
                bool *seriesTagsChanged, bool *studyTagsChanged, bool *imageSeriesChanged);
    void dropImageSeriesLocked();

    const QString m_seriesUid;
    // Readers get fresh copies: the list is appended to in place.
    std::vector<std::shared_ptr<Object>> m_objects;
    QHash<QString, int> m_objectIndex;
    std::weak_ptr<Study> m_study;
    TagsHierarchy m_tags;
    int m_taggedObjectCount = 0;
    SeriesInfo m_seriesInfo;
    QString m_frameOfReferenceUid;
    SeriesImageInfo m_imageInfo;
    mutable std::shared_ptr<DicomTagImageSeries> m_imageSeries;
    // Raised by every drop, so that a series built meanwhile is not cached.
    quint64 m_imageSeriesGeneration = 0;
    mutable std::mutex m_mutex;
};

} // namespace Dicom
} // namespace Tessal
