#pragma once

// What the benchmarks of the storage role's own DICOM network paths share.

#include "Api/StorageRequestProcessor.h"
#include "BenchDatabase.h"
#include "BenchStorage.h"
#include "Context/Context.h"
#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseOpen.h"
#include "Settings/StorageSettings.h"
#include "StorageDatabase/StorageScripts.h"
#include "StorageModel/DicomStudy.h"
#include "StorageModel/DicomStudyList.h"
#include "StudyUpload/StudyUploadContext.h"
#include "StudyUpload/StudyUploadThread.h"

#include <QDir>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>

// An SQLite database and the storage tree under a folder of the run, and
// the context managers, as the DICOM listener needs them; all undone with
// the object.
class BenchStorageRole
{
public:
    ~BenchStorageRole() { close(); }

    // An SQLite database file in the folder.
    static Nimbra::DatabaseSettings sqliteSettings(const QString &folder)
    {
        return Nimbra::DatabaseSettings::fromJson(QJsonObject{{"driver", "QSQLITE"}, {"name", "storage.sqlite"}},
                                                  QDir(folder));
    }

    bool open(const QString &folder) { return open(folder, sqliteSettings(folder)); }

    bool open(const QString &folder, const Nimbra::DatabaseSettings &settings)
    {
        using namespace Nimbra;
        registerBenchVersions();
        Storage::registerStorageScripts();
        QDir().mkpath(folder);
        if (Database::openAndCheck(settings, {DatabaseKind::Control, DatabaseKind::Storage}, true)
            != DatabaseStatus::Ok)
            return false;
        m_open = true;
        m_root = folder + "/storage";
        QDir().mkpath(m_root);
        // A loaded test volume may have less free space than the default reserve.
        if (!Storage::readConfiguration(QJsonObject{{"storage", m_root}, {"storage_free_space_reserve", 0}},
                                        QDir(m_root)))
            return false;
        Storage::registerContextManagers();
        m_managers = true;
        return true;
    }

    void close()
    {
        if (m_managers)
            Nimbra::Storage::unregisterContextManagers();
        if (m_open) {
            Nimbra::Database::closeConnectionPool();
            Nimbra::Storage::resetStorageSettings();
        }
        m_managers = false;
        m_open = false;
    }

    QString storageRoot() const { return m_root; }

private:
    bool m_open = false;
    bool m_managers = false;
    QString m_root;
};

// The study of the files (the first, should they hold more), as stored
// files of user 1; null when one cannot be read.
inline std::shared_ptr<Nimbra::Storage::DicomStudy> loadStudy(const QStringList &paths)
{
    using namespace Nimbra::Storage;
    DicomStudyList list(1);
    for (const QString &path : paths) {
        AddFileResult added;
        if (!list.addFile(path, ObjectState(ObjectState::Stored), added, nullptr)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return nullptr;
        }
    }
    return list.studies().value(0);
}

// The study upload as the storage role runs it, with nobody following its events.
class SilentStudyUpload final : public Nimbra::Storage::StudyUploadContext
{
public:
    using StudyUploadContext::StudyUploadContext;
    ~SilentStudyUpload() override { shutdown(); }
    bool sendEvent(const QJsonObject &) override { return true; }
};

// Seconds the study upload took to send the study to the PACS, or -1.
inline double timeStudyUpload(const std::shared_ptr<Nimbra::Storage::DicomStudy> &study,
                              const Nimbra::PacsServer &server)
{
    using namespace Nimbra;
    SilentStudyUpload context(Storage::StudyUploadContext::nextId(), std::make_shared<Session>(1), server, study);
    Storage::StudyUploadThread thread(&context);
    const Clock::time_point start = Clock::now();
    const bool uploaded = thread.upload(nullptr);
    const double seconds = secondsSince(start);
    return uploaded ? seconds : -1;
}
