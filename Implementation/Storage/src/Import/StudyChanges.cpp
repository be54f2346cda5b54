/*
 * Collects the add-file results of one study into a change report. add keeps the first study it
 * sees, records each series object once along with whether it was new, and refreshes the study's
 * counts after every accepted change. toJson writes the study in full when this batch created it
 * and otherwise only its uid, and writes each series in full or reduced. clear empties everything
 * so the next batch starts over.
 */
#include "Import/StudyChanges.h"

#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"
#include "StorageModel/DicomStudyList.h"

#include <QJsonArray>

namespace Nimbra::Storage {

namespace {

// A series that existed before the batch: only what changes as files arrive.
QJsonObject reducedSeriesJson(const DicomSeries &series)
{
    // The record is a local copy, so blanking fields here leaves the series itself untouched.
    SeriesRecord record = series.seriesRecord();
    record.info.modality = QString();
    record.info.number = QString();
    record.info.bodyPart = QString();
    record.info.date = QString();
    record.info.time = QString();
    record.info.description = QString();
    record.thumbnail.clear();
    record.frameOfReferenceUid.clear();
    // If either map holds just one kind, both maps are cleared; for example, three objects of one
    // SOP class give a one-entry map, and nothing of either map is sent.
    if (record.sopClassCounts.size() == 1 || record.objectTypeCounts.size() == 1) {
        record.sopClassCounts.clear();
        record.objectTypeCounts.clear();
    }
    return record.toJson();
}

} // namespace

bool StudyChanges::add(const AddFileResult &change)
{
    if (!change.study || !change.series)
        return false;
    // Changes of any other study are refused, so every recorded series belongs to the first study
    // accepted.
    if (m_study && m_study->uid() != change.study->uid())
        return false;
    if (!m_study)
        m_study = change.study;
    if (change.newStudy)
        m_studyCreated = true;
    // A series seen again keeps the created flag of its first change.
    if (!m_series.contains(change.series.get()))
        m_series.insert(change.series.get(), SeriesChange{change.series, change.newSeries});
    // The counts are overwritten on each change, so toJson reports the study as of the latest
    // file.
    m_study->counts(&m_seriesCount, &m_objectCount, &m_imageCount);
    return true;
}

QJsonObject StudyChanges::toJson() const
{
    if (!m_study)
        return QJsonObject();
    QJsonObject study;
    if (m_studyCreated) {
        study = m_study->toJson(AnonymizationFlags(), m_seriesCount, m_objectCount, m_imageCount);
        study.insert(QStringLiteral("created"), true);
    } else {
        study.insert(QStringLiteral("uid"), m_study->uid());
    }
    QJsonArray series;
    for (const SeriesChange &change : m_series) {
        if (change.created) {
            QJsonObject full = change.series->toJson();
            full.insert(QStringLiteral("created"), true);
            series.append(full);
        } else {
            series.append(reducedSeriesJson(*change.series));
        }
    }
    return QJsonObject{{QStringLiteral("study"), study}, {QStringLiteral("series"), series}};
}

void StudyChanges::clear()
{
    m_study.reset();
    m_series.clear();
    m_studyCreated = false;
    m_seriesCount = 0;
    m_objectCount = 0;
    m_imageCount = 0;
}

} // namespace Nimbra::Storage
