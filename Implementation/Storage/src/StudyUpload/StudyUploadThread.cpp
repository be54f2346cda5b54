/*
 * Uploads every object of a study to one server over C-STORE on a worker thread, and posts JSON
 * status events through the shared StudyUploadContext. run calls upload with the thread's method
 * controller and then emits uploadFinished for the context id. upload walks the series and then
 * their objects, and reuses one store task while the SOP class and transfer syntax stay the same.
 * The progress counters live in the context, so the throttled progress events and the final event
 * agree on what was already reported.
 */
#include "StudyUpload/StudyUploadThread.h"

#include "Dicom/BackendImplementation.h"
#include "Dicom/DicomTagReader.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/Model/DicomSeries.h"
#include "Dicom/Network/CStoreNetworkTask.h"
#include "Dicom/Network/ScuConnection.h"
#include "Dicom/ObjectContainer.h"
#include "Log/Log.h"
#include "StorageModel/DicomStudy.h"
#include "Errors/StorageErrors.h"
#include "StudyUpload/StudyUploadContext.h"

#include <QDateTime>
#include <QJsonObject>

namespace Nimbra::Storage {

StudyUploadThread::StudyUploadThread(StudyUploadContext *context)
    : m_context(context)
{
}

StudyUploadThread::~StudyUploadThread() = default;

void StudyUploadThread::run()
{
    upload(methodController());
    // Emitted whatever upload returned, so listeners hear of a stop, a failure and a success
    // alike.
    emit m_context->uploadFinished(m_context->id());
}

bool StudyUploadThread::upload(Tessal::MethodController *controller)
{
    StudyUploadContext &context = *m_context;
    // All store tasks made by the loop share this one connection object; tasks are replaced, the
    // connection is not.
    const std::shared_ptr<Tessal::Dicom::ScuConnection> connection =
        Tessal::Dicom::createScuConnection(context.server().connectionParameters());
    // Null until the first opened object, so that object always creates and connects a task.
    std::unique_ptr<Tessal::Dicom::CStoreNetworkTask> task;
    QString lastSopClass;
    QByteArray lastTransferSyntax;
    int skipped = 0;

    int objectCount = 0;
    context.study()->counts(nullptr, &objectCount, nullptr);
    // The total goes out with the "uploading" status before any store begins.
    context.postEvent({{"status", "uploading"}, {"object_count", objectCount}});

    for (const std::shared_ptr<Tessal::Dicom::Series> &series : context.study()->seriesList()) {
        for (const std::shared_ptr<Tessal::Dicom::Object> &object : series->objectList()) {
            std::unique_ptr<Tessal::Dicom::ObjectContainer> container = object->container();
            // A stop seen here, before the object is opened, returns without posting a "canceled"
            // status.
            if (Tessal::MethodController::isStopped(controller))
                return false;
            // An object that cannot be opened is counted and skipped, and the upload goes on with
            // the next one.
            if (!container || !container->open(0)) {
                Tessal::Log::error(QStringLiteral("failed to open object container %1 for uploading")
                                       .arg(container ? container->name() : QStringLiteral("null")));
                ++skipped;
                continue;
            }
            const std::shared_ptr<Tessal::Dicom::DicomTagReader> meta =
                container->metaHeaderTagReader(QStringLiteral("default"));
            // Reads the Transfer Syntax UID from the file meta header; without a reader it is
            // empty, and objects with an empty syntax share a task.
            const QByteArray transferSyntax = meta ? meta->readTagString({0x0002, 0x0010}).toLatin1() : QByteArray();

            // Example: CT/explicit, CT/explicit, MR/explicit gives two tasks, and the third object
            // replaces and reconnects the task.
            if (!task || object->sopClassUid() != lastSopClass || transferSyntax != lastTransferSyntax) {
                lastSopClass = object->sopClassUid();
                lastTransferSyntax = transferSyntax;
                // The old task is destroyed before the new one is made, so at most one exists at a
                // time.
                task.reset();
                task = Tessal::Dicom::createStoreTask(connection, lastSopClass, lastTransferSyntax.constData());
                const Tessal::Dicom::NetworkResult connected = task->connect(controller);
                if (!connected.isSuccess()) {
                    context.postEvent(networkFailureStatusJson(connected));
                    return false;
                }
            }

            const Tessal::Dicom::NetworkResult stored =
                task->store(object->instanceReference(), container.get(), controller);
            const bool stopped = Tessal::MethodController::isStopped(controller);
            // A failed store counts as a network failure only when neither a stop nor a peer
            // cancel explains it; those cases fall through to the branches below.
            if (!stored.isSuccess() && !stopped && !task->cancelReceived()) {
                context.postEvent(networkFailureStatusJson(stored));
                return false;
            }

            // A store cut short by a stop or the peer's cancel did not reach the PACS.
            if (stored.isSuccess())
                ++context.m_uploadedCount;
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            // At most one progress event per eventDelay(); m_reportedCount records the count that
            // was sent.
            if (now >= context.m_lastProgressTime + StudyUploadContext::eventDelay()) {
                context.m_lastProgressTime = now;
                context.m_reportedCount = context.m_uploadedCount;
                context.postEvent({{"objects_uploaded", context.m_uploadedCount}});
            }
            // Checked after the progress step, so the count of the last store can still go out
            // before "canceled".
            if (stopped) {
                context.postEvent({{"status", "canceled"}});
                return false;
            }
            if (task->cancelReceived()) {
                context.postEvent({{"status", "aborted"}});
                return false;
            }
        }
    }

    QJsonObject finished{{"status", "finished"}};
    // Example: with 10 uploaded and 8 last reported, the finished event carries 10; if 10 was
    // already reported, the count is left out.
    if (context.m_uploadedCount > context.m_reportedCount)
        finished.insert("objects_uploaded", context.m_uploadedCount);
    // Objects whose files could not be opened were not sent.
    if (skipped > 0)
        finished.insert("objects_skipped", skipped);
    context.postEvent(finished);
    // Also true when objects were skipped.
    return true;
}

} // namespace Nimbra::Storage
