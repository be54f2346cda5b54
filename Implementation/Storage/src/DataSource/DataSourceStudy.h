#pragma once

#include "Http/Result.h"
#include "Query/DataSource.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

namespace Tessal {
class MethodController;
}

namespace Nimbra::Storage {

class DicomStudy;

// The files of one study wherever it lives: the user's storage or a study
// being retrieved. Used by one request thread for one request.
class DataSourceStudy
{
public:
    DataSourceStudy(const DataSource &dataSource, const QString &studyUid);
    virtual ~DataSourceStudy();

    DataSource dataSource() const { return m_dataSource; }
    QString studyUid() const { return m_studyUid; }

    virtual Result seriesUids(QStringList &uids) = 0;
    virtual Result requestSeries(const QString &seriesUid) = 0;
    // Appends the files of the series' objects from index first on.
    virtual Result objectFiles(const QString &seriesUid, int first, QStringList &files) = 0;
    // True once object index of the series is there; false when nothing
    // more will come.
    virtual bool waitForObject(const QString &seriesUid, int index, Tessal::MethodController *controller) = 0;

private:
    const DataSource m_dataSource;
    const QString m_studyUid;
};

// A study of the user's storage: everything is there already.
class UserStorageDataSourceStudy : public DataSourceStudy
{
public:
    using DataSourceStudy::DataSourceStudy;

    Result seriesUids(QStringList &uids) override;
    Result requestSeries(const QString &seriesUid) override;
    Result objectFiles(const QString &seriesUid, int first, QStringList &files) override;
    bool waitForObject(const QString &seriesUid, int index, Tessal::MethodController *controller) override;
};

// What a remote study uses of the context that retrieves the study.
class RemoteStudySource
{
public:
    virtual ~RemoteStudySource();

    virtual std::shared_ptr<DicomStudy> study() const = 0;
    // taskId is -1 when nothing needs downloading.
    virtual Result downloadSeries(const QString &seriesUid, qint64 *taskId) = 0;
    virtual Result cancelTask(qint64 taskId) = 0;
};

// A study being retrieved: asks for series, lists what arrived and waits
// for the rest; the downloads it asked for are cancelled when it ends.
class RemoteDataSourceStudy : public DataSourceStudy
{
public:
    RemoteDataSourceStudy(const DataSource &dataSource, const QString &studyUid,
                          std::shared_ptr<RemoteStudySource> context);
    ~RemoteDataSourceStudy() override;

    // Over the registered remote study context the source names, held with
    // one use while the study lives; 404 "remote study context not found".
    static Result create(const DataSource &dataSource, const QString &studyUid,
                         std::unique_ptr<DataSourceStudy> &study);

    std::shared_ptr<RemoteStudySource> context() const { return m_context; }

    Result seriesUids(QStringList &uids) override;
    Result requestSeries(const QString &seriesUid) override;
    Result objectFiles(const QString &seriesUid, int first, QStringList &files) override;
    bool waitForObject(const QString &seriesUid, int index, Tessal::MethodController *controller) override;

private:
    std::shared_ptr<RemoteStudySource> m_context;
    QVector<qint64> m_requestedTasks;
};

} // namespace Nimbra::Storage
