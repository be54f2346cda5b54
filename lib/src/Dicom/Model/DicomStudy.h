/*
 * Declares the study node of the model: a QObject owned through shared_ptr that holds its series,
 * the tags they share, patient and study info, and the lists of modalities and body parts. Locking
 * and non-locking accessors exist side by side; the Locked forms and the merge methods expect the
 * caller to hold the mutexes. The virtual hooks let a subclass change how info is checked and
 * stored, how series are attached and what clone creates.
 */
#pragma once

#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"
#include "Dicom/Model/PatientInfo.h"
#include "Dicom/Model/StudyInfo.h"

#include <QDateTime>
#include <QHash>
#include <mutex>
#include <QObject>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

class QThread;

namespace Tessal {
namespace Dicom {

class Object;
class Series;

// The root of the model: its series and the tags all of them share. Series
// signals are re-announced with the series UID.
class Study : public QObject, public std::enable_shared_from_this<Study>
{
    Q_OBJECT

public:
    explicit Study(const QString &studyUid);
    ~Study() override;

    QString uid() const { return m_studyUid; }
    // Returns a copy taken under the mutex.
    QVector<std::shared_ptr<Series>> seriesList() const;
    int seriesCount() const;
    std::shared_ptr<Series> seriesAt(int index) const;
    std::shared_ptr<Series> series(const QString &seriesUid) const;
    // For subclasses that hold the study's mutex.
    std::shared_ptr<Series> seriesLocked(const QString &seriesUid) const { return m_seriesIndex.value(seriesUid); }
    TagsHierarchy tags() const;
    PatientInfo patientInfo() const;
    StudyInfo studyInfo() const;
    QStringList modalities() const;
    QStringList bodyParts() const;

    // The caller holds the study's mutex.
    void addModality(const QString &modality);
    void addBodyPart(const QString &bodyPart);

    // Gives false for a null, duplicate or already-attached series.
    bool addSeries(const std::shared_ptr<Series> &series);
    // An unknown UID is ignored and emits nothing.
    void removeSeries(const QString &seriesUid);
    // The caller holds this study's mutex.
    bool insertObject(const std::shared_ptr<Series> &series, const std::shared_ptr<Object> &object,
                      const ObjectTags &tags, bool *seriesTagsChanged, bool *studyTagsChanged,
                      bool *imageSeriesChanged);
    // Emits seriesAdded first, then the series' and the study's tag signals, each only when its
    // flag is set.
    void emitSeriesAdded(const QString &seriesUid, const std::shared_ptr<Series> &series, bool seriesTagsChanged,
                         bool studyTagsChanged);
    bool updatePatientInfo(const PatientInfo &info, const ObjectTags &tags);
    bool updateStudyInfo(const StudyInfo &info, const ObjectTags &tags);
    // With withSeries false, the copy gets the info and shares the tag node but holds no series.
    std::shared_ptr<Study> clone(bool withSeries) const;
    // Gives nullptr for a null study instead of dereferencing it.
    static std::mutex *mutex(const Study *study) { return study ? &study->m_mutex : nullptr; }

    // Called by clone with this study's mutex held; the target's mutex is taken inside.
    virtual void copyTo(const std::shared_ptr<Study> &target, bool withSeries) const;
    virtual QDateTime dateTime() const;
    virtual void moveToThread(QThread *thread);
    virtual std::unique_ptr<Study> createInstance() const;
    virtual void attachSeries(const QString &seriesUid, const std::shared_ptr<Series> &series);
    virtual void updateFromTags(const ObjectTags &tags);
    virtual bool checkPatientInfo(const PatientInfo &info, const ObjectTags &tags) const;
    virtual bool checkStudyInfo(const StudyInfo &info, const ObjectTags &tags) const;
    virtual void setPatientInfo(const PatientInfo &info);
    virtual void setStudyInfo(const StudyInfo &info);

    // With the study, series and object mutexes held.
    bool mergeObjectTags(Series *series, Object *object, const ObjectTags &tags, bool *seriesTagsChanged,
                         bool *studyTagsChanged);
    // Reads without locking, for callers that hold the mutex.
    TagsHierarchy tagsLocked() const { return m_tags; }

signals:
    void studyTagsChanged();
    void seriesAdded(const QString &seriesUid);
    void seriesRemoved(const QString &seriesUid);
    // Re-emitted from a series' own seriesTagsChanged, with its UID added.
    void seriesTagsChanged(const QString &seriesUid);
    void objectAdded(const QString &seriesUid, const QString &objectUid);
    void objectTagsLoaded(const QString &seriesUid, const QString &objectUid);

private:
    void mergeSeriesTags(Series *series, bool *seriesTagsChanged, bool *studyTagsChanged);
    void pushDownToSeries(const ObjectTags &pushDown, const TagsHierarchy &newTags, Series *heldSeries,
                          const Object *skip);

    // Fixed at construction, so uid() reads it without the lock.
    const QString m_studyUid;
    // Readers get fresh copies: the lists are changed in place.
    std::vector<std::shared_ptr<Series>> m_series;
    // Holds the same series as m_series, keyed by UID; addSeries and removeSeries change both
    // together.
    QHash<QString, std::shared_ptr<Series>> m_seriesIndex;
    // The tags every series shares; empty until the first tagged series or object is merged.
    TagsHierarchy m_tags;
    PatientInfo m_patientInfo;
    StudyInfo m_studyInfo;
    QStringList m_modalities;
    QStringList m_bodyParts;
    // Not recursive: code running with it held must not call the locking getters.
    mutable std::mutex m_mutex;
};

} // namespace Dicom
} // namespace Tessal
