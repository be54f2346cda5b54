// Uploads a generated CT study (one series of 512x512 16-bit slices) with
// C-STORE through the study upload, beside DCMTK's `storescu` sending the
// same files; each into a fresh Orthanc of its own (SQLite index) started on
// free loopback ports in the same run.
//
// Usage: study-upload-bench [slices]   (default 500)

#include "BenchStorage.h"
#include "Context/Context.h"
#include "Dicom/BackendImplementation.h"
#include "Dicom/Dcmtk/DcmtkBackendImplementation.h"
#include "Query/PacsServer.h"
#include "StorageModel/DicomStudy.h"
#include "StorageModel/DicomStudyList.h"
#include "StudyUpload/StudyUploadContext.h"
#include "StudyUpload/StudyUploadThread.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

using namespace Nimbra;

namespace {

// The upload as the storage role runs it, with nobody following its events.
class SilentUpload final : public Storage::StudyUploadContext
{
public:
    using StudyUploadContext::StudyUploadContext;
    ~SilentUpload() override { shutdown(); }
    bool sendEvent(const QJsonObject &) override { return true; }
};

double uploadOwn(const std::shared_ptr<Storage::DicomStudy> &study, const QString &folder)
{
    OrthancPeer orthanc;
    if (!orthanc.start(folder))
        return -1;
    const quint16 dicomPort = orthanc.dicomPort();
    Tessal::Dicom::ConnectionParameters peer;
    peer.callingAeTitle = "BENCHSCU";
    peer.calledAeTitle = "ORTHANC";
    peer.host = "127.0.0.1";
    peer.port = dicomPort;
    peer.charset = 1;
    SilentUpload context(Storage::StudyUploadContext::nextId(), std::make_shared<Session>(1),
                         PacsServer::fromConnectionParameters(true, "bench", peer), study);
    Storage::StudyUploadThread thread(&context);
    const Clock::time_point start = Clock::now();
    const bool uploaded = thread.upload(nullptr);
    const double seconds = secondsSince(start);
    orthanc.stop();
    return uploaded ? seconds : -1;
}

double uploadStorescu(const QString &files, const QString &folder)
{
    OrthancPeer orthanc;
    if (!orthanc.start(folder))
        return -1;
    const quint16 dicomPort = orthanc.dicomPort();
    QProcess storescu;
    storescu.setProcessEnvironment(toolEnvironment());
    storescu.setProcessChannelMode(QProcess::MergedChannels);
    const Clock::time_point start = Clock::now();
    storescu.start("storescu", {"-aet", "BENCHSCU", "-aec", "ORTHANC", "+sd", "127.0.0.1", QString::number(dicomPort),
                                files});
    const bool sent = storescu.waitForFinished(1200000) && storescu.exitCode() == 0;
    const double seconds = secondsSince(start);
    if (!sent)
        std::fprintf(stderr, "storescu failed: %s\n", storescu.readAll().constData());
    orthanc.stop();
    return sent ? seconds : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Tessal::Dicom::setBackend(std::make_unique<Tessal::Dicom::DcmtkBackendImplementation>());
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 500;

    QTemporaryDir folder;
    const QString files = folder.filePath("files");
    const QStringList paths = writeSeries(files, count);
    if (paths.isEmpty())
        return 1;
    Storage::DicomStudyList list(1);
    for (const QString &path : paths) {
        Storage::AddFileResult added;
        if (!list.addFile(path, Storage::ObjectState(Storage::ObjectState::Stored), added, nullptr)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 1;
        }
    }
    const double storescu = uploadStorescu(files, folder.filePath("orthanc-storescu"));
    const double own = uploadOwn(list.studies().first(), folder.filePath("orthanc-upload"));
    std::printf("%d objects: study upload %.2f s (%.0f objects/s)   storescu %.2f s (%.0f objects/s)   "
                "upload / storescu wall time %.2fx\n",
                count, own, own > 0 ? count / own : 0.0, storescu, storescu > 0 ? count / storescu : 0.0,
                storescu > 0 ? own / storescu : 0.0);
    Tessal::Dicom::releaseBackend();
    return 0;
}
