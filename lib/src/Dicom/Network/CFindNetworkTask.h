#pragma once

#include "Dicom/Network/NetworkTask.h"
#include "Dicom/Network/ObjectListRecord.h"
#include "Dicom/Network/SeriesListRecord.h"
#include "Dicom/Network/StudyListRecord.h"

#include <QString>
#include <QVector>

#include <functional>
#include <memory>

namespace Tessal {
namespace Dicom {

class DicomTagReader;
class DicomTagWriter;
class TagQuery;

// Searches a peer with C-FIND in the study root model: the studies matching
// a query, the series of a study, the instances of a series. Every match is
// handed to a filter as a record; a filter answering false stops the search.
class CFindNetworkTask : public NetworkTask
{
public:
    using StudyFilter = std::function<bool(const StudyListRecord &)>;
    using SeriesFilter = std::function<bool(const SeriesListRecord &)>;
    using ObjectFilter = std::function<bool(const ObjectListRecord &)>;

    explicit CFindNetworkTask(std::shared_ptr<ScuConnection> connection);

    virtual NetworkResult findStudies(const TagQuery &query, const StudyFilter &filter,
                                      MethodController *controller) = 0;
    virtual NetworkResult findSeries(const QString &studyInstanceUid, const SeriesFilter &filter,
                                     MethodController *controller) = 0;
    virtual NetworkResult findImages(const QString &studyInstanceUid, const QString &seriesInstanceUid,
                                     const ObjectFilter &filter, MethodController *controller) = 0;

    // Collect every match into the vector.
    NetworkResult findStudies(const TagQuery &query, QVector<StudyListRecord> &records,
                              MethodController *controller);
    NetworkResult findSeries(const QString &studyInstanceUid, QVector<SeriesListRecord> &records,
                             MethodController *controller);
    NetworkResult findImages(const QString &studyInstanceUid, const QString &seriesInstanceUid,
                             QVector<ObjectListRecord> &records, MethodController *controller);

    // The FIND model of the study root.
    static const char *sopClassUid();

    // Request identifiers; empty values ask the peer to return the attribute.
    void studyIdentifier(const std::shared_ptr<DicomTagWriter> &writer, const TagQuery &query) const;
    static void seriesIdentifier(const std::shared_ptr<DicomTagWriter> &writer, const QString &studyInstanceUid);
    static void imageIdentifier(const std::shared_ptr<DicomTagWriter> &writer, const QString &studyInstanceUid,
                                const QString &seriesInstanceUid);

    // Turn one response identifier into a record and return the filter's
    // answer; false without asking the filter when the level's UID is missing.
    static bool readStudyRecord(const DicomTagReader &reader, const StudyFilter &filter);
    static bool readSeriesRecord(const DicomTagReader &reader, const SeriesFilter &filter);
    static bool readObjectRecord(const DicomTagReader &reader, const ObjectFilter &filter);
};

} // namespace Dicom
} // namespace Tessal
