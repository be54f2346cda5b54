#pragma once

#include <QHash>
#include <QJsonObject>

#include <memory>

namespace Nimbra::Storage {

class DicomSeries;
class DicomStudy;
struct AddFileResult;

// What the files of one study changed since it was last reported: the
// study, each series touched (with whether it was created by this batch),
// and the study's counts as of the last change.
class StudyChanges
{
public:
    // False, and nothing recorded, for a change without study or series and
    // for a change of another study than the one collected.
    bool add(const AddFileResult &change);
    // {} when nothing is collected; otherwise {"study": ..., "series": [...]},
    // created parts in full, the rest reduced to their counts.
    QJsonObject toJson() const;
    bool hasStudy() const { return bool(m_study); }
    void clear();

private:
    std::shared_ptr<DicomStudy> m_study;
    struct SeriesChange
    {
        std::shared_ptr<DicomSeries> series;
        bool created = false;
    };

    // Keyed by the series object, not its UID.
    QHash<const DicomSeries *, SeriesChange> m_series;
    bool m_studyCreated = false;
    int m_seriesCount = 0;
    int m_objectCount = 0;
    int m_imageCount = 0;
};

} // namespace Nimbra::Storage
