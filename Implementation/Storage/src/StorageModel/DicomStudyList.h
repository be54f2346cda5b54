#pragma once

#include "Api/AnonymizationFlags.h"
#include "StorageModel/ObjectState.h"

#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>
#include <mutex>

namespace Tessal {
class MethodController;
namespace Dicom {
class Object;
}
} // namespace Tessal

namespace Nimbra::Storage {

class DicomSeries;
class DicomStudy;

struct AddFileResult
{
    std::shared_ptr<DicomStudy> study;
    bool newStudy = false;
    std::shared_ptr<DicomSeries> series;
    bool newSeries = false;
    std::shared_ptr<Tessal::Dicom::Object> object;
    QString error;
};

// The studies one batch of files makes up, for one storage user: files are
// sorted into study, series and object as they are added.
class DicomStudyList : public QObject
{
public:
    explicit DicomStudyList(int userId);
    ~DicomStudyList() override;

    int userId() const { return m_userId; }
    // Any failure leaves result.error "invalid dicom file".
    bool addFile(const QString &path, const ObjectState &state, AddFileResult &result,
                 Tessal::MethodController *controller);

    std::shared_ptr<DicomStudy> study(const QString &studyUid) const;
    QVector<std::shared_ptr<DicomStudy>> studies() const;
    bool isEmpty() const;
    // Each study's JSON in list order.
    QJsonArray toJson(const AnonymizationFlags &flags) const;
    bool completeAll();
    void setStored();
    bool addStudy(const std::shared_ptr<DicomStudy> &study);
    // Refused when a study of the other list is listed here already.
    bool merge(DicomStudyList &other);
    void removeSeries(const QString &seriesUid);
    void addSeries(const std::shared_ptr<DicomSeries> &series);

private:
    void addSeriesLocked(const std::shared_ptr<DicomSeries> &series);
    void attach(const std::shared_ptr<DicomStudy> &study);

    const int m_userId;
    QVector<std::shared_ptr<DicomStudy>> m_studies;
    QHash<QString, std::shared_ptr<DicomStudy>> m_studiesByUid;
    QHash<QString, std::shared_ptr<DicomSeries>> m_seriesByUid;
    mutable std::mutex m_mutex;
};

} // namespace Nimbra::Storage
