#pragma once

#include "Api/AnonymizationFlags.h"
#include "Dicom/Model/DicomStudy.h"
#include "Dicom/Network/StudyListRecord.h"
#include "StorageDatabase/StudyRecord.h"
#include "StorageModel/SeriesRecord.h"

#include <QDateTime>

#include <atomic>

namespace Nimbra::Storage {

class DicomSeries;
struct AddFileResult;

// A storage study: a study of one storage user with its import time and,
// once stored, the largest Series Number seen. Its series are DicomSeries.
class DicomStudy : public Tessal::Dicom::Study
{
public:
    DicomStudy(int userId, const QString &studyUid, const QDateTime &importDateTime = QDateTime());
    ~DicomStudy() override;

    static std::shared_ptr<DicomStudy> create(int userId, const QString &studyUid);
    // A study read back from the storage tables.
    static std::shared_ptr<DicomStudy> create(int userId, const StudyRecord &record);
    // A study as a PACS search answered it.
    static std::shared_ptr<DicomStudy> create(int userId, const Tessal::Dicom::StudyListRecord &record);

    int userId() const { return m_userId; }
    int maxSeriesNumber() const { return m_maxSeriesNumber.load(std::memory_order_relaxed); }
    void setMaxSeriesNumber(int number) { m_maxSeriesNumber.store(number, std::memory_order_relaxed); }
    // Plain fields, set by the one thread that builds or stores the study.
    StudyLocation storageLocation() const { return m_location; }
    void setStorageLocation(const StudyLocation &location) { m_location = location; }
    QDateTime importDateTime() const { return dateTime(); }
    void setImportDateTime(const QDateTime &dateTime);
    QString studyDescription() const;

    std::shared_ptr<DicomSeries> dicomSeries(const QString &seriesUid) const;
    std::shared_ptr<Tessal::Dicom::Series> findOrCreateSeries(const QString &seriesUid);
    // Updates or adds the series of a row, search answer or capture; null
    // when the study refuses it.
    std::shared_ptr<DicomSeries> seriesForRecord(const SeriesRecord &record, const SeriesLoadingState &loadingState);
    bool addObject(const std::shared_ptr<Tessal::Dicom::Object> &object, const Tessal::Dicom::ObjectTags &tags,
                   const QString &seriesUid, AddFileResult &result);

    // Over the listed series, or all of them when the list is empty.
    void counts(int *seriesCount, int *objectCount, int *imageCount, const QStringList &seriesUids = {}) const;
    StudyRecord studyRecord(const QStringList &seriesUids = {}) const;
    // The study JSON over all series, or with counts the caller knows.
    QJsonObject toJson(const AnonymizationFlags &flags) const;
    QJsonObject toJson(const AnonymizationFlags &flags, int seriesCount, int objectCount, int imageCount) const;
    // False at the first series that refuses (an empty one).
    bool completeSeries();
    void setStored(bool stored);

    void copyTo(const std::shared_ptr<Tessal::Dicom::Study> &target, bool withSeries) const override;
    QDateTime dateTime() const override;
    std::unique_ptr<Tessal::Dicom::Study> createInstance() const override;

private:
    QVector<std::shared_ptr<DicomSeries>> dicomSeriesList() const;
    StudyRecord summaryWithoutCounts() const;

    const int m_userId;
    QDateTime m_importDateTime;
    StudyLocation m_location;
    std::atomic<int> m_maxSeriesNumber{-1};
};

} // namespace Nimbra::Storage
