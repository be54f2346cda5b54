// Uploads a generated CT study (one series of 512x512 16-bit slices) with
// C-STORE through the study upload, beside DCMTK's `storescu` sending the
// same files; each into a fresh Orthanc of its own (SQLite index) started on
// free loopback ports in the same run.
//
// Usage: study-upload-bench [slices]   (default 500)

#include "BenchStorageRole.h"
#include "Dicom/BackendImplementation.h"
#include "Dicom/Dcmtk/DcmtkBackendImplementation.h"
#include "Query/PacsServer.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

using namespace Nimbra;

namespace {

// Starts a separate Orthanc under folder and times the study upload into it, addressed on loopback
// with the calling title BENCHSCU and the called title ORTHANC. It returns -1 when that Orthanc
// fails to start; otherwise it returns the seconds that timeStudyUpload reports.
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
    const double seconds = timeStudyUpload(study, PacsServer::fromConnectionParameters(true, "bench", peer));
    orthanc.stop();
    return seconds;
}

// The storescu run gets its own Orthanc as well, and +sd makes storescu scan the files folder. The
// clock covers the whole tool run, including process start. The result is -1 when Orthanc fails to
// start or the send fails.
double uploadStorescu(const QString &files, const QString &folder)
{
    OrthancPeer orthanc;
    if (!orthanc.start(folder))
        return -1;
    const quint16 dicomPort = orthanc.dicomPort();
    const Clock::time_point start = Clock::now();
    const bool sent = runTool("storescu", {"-aet", "BENCHSCU", "-aec", "ORTHANC", "+sd", "127.0.0.1",
                                           QString::number(dicomPort), files});
    const double seconds = secondsSince(start);
    orthanc.stop();
    return sent ? seconds : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    setTcpNoDelay();
    Tessal::Dicom::setBackend(std::make_unique<Tessal::Dicom::DcmtkBackendImplementation>());
    // The slice count is at least 1, so a non-numeric argument, which atoi reads as 0, becomes 1
    // slice; without an argument the count is 500.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 500;

    QTemporaryDir folder;
    const QString files = folder.filePath("files");
    const QStringList paths = writeSeries(files, count);
    if (paths.isEmpty())
        return 1;
    const std::shared_ptr<Storage::DicomStudy> study = loadStudy(paths);
    if (!study)
        return 1;
    // Each upload goes into its own Orthanc folder under the same temporary directory, so neither
    // run sees the other's objects.
    const double storescu = uploadStorescu(files, folder.filePath("orthanc-storescu"));
    const double own = uploadOwn(study, folder.filePath("orthanc-upload"));
    // A rate is count over seconds (500 objects in 2.5 s give 200 objects/s) and is printed as 0
    // when its time is not positive.
    std::printf("%d objects: study upload %.2f s (%.0f objects/s)   storescu %.2f s (%.0f objects/s)   "
                "upload / storescu wall time %.2fx\n",
                count, own, own > 0 ? count / own : 0.0, storescu, storescu > 0 ? count / storescu : 0.0,
                storescu > 0 ? own / storescu : 0.0);
    Tessal::Dicom::releaseBackend();
    return 0;
}
