/*
 * Runs DICOM C-FIND queries for studies, series and images over a DCMTK association. Each find
 * method passes two callbacks to exchange: one fills the query identifier through a tag writer,
 * the other reads one matching record and returns whether to go on. exchange runs a one-shot
 * Exchange, whose hooks the DimseExchange base drives in turn. prepare builds the identifier and
 * fillRequest fills the C-FIND-RQ command. receiveResponseDataset reads any data set after a
 * response, and handleResponse passes pending matches to the handler and ends on the final status.
 */
#include "Dicom/Dcmtk/Network/DcmtkCFindNetworkTask.h"

#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"
#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Dicom/Dcmtk/Network/DimseExchange.h"
#include "Dicom/DicomLog.h"
#include "Dicom/DicomTagWriter.h"
#include "Dicom/Dcmtk/Network/DimseSupport.h"
#include "Log/Log.h"
#include "Threading/MethodController.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/ofstd/ofstd.h>

#include <memory>

namespace Tessal {
namespace Dicom {

namespace {

// Only these two codes mean a match is being returned; any other status is the final response.
bool isPending(Uint16 status)
{
    return status == STATUS_FIND_Pending_MatchesAreContinuing
        || status == STATUS_FIND_Pending_WarningUnsupportedOptionalKeys;
}

DimseExchange::Wording findWording()
{
    // The last two wording entries share one text, whose %1 takes the error.
    const QString failed = QStringLiteral("Failed to send C-FIND request or receive response: %1.");
    return {QStringLiteral("Sending C-FIND command:\n"), QStringLiteral("C-FIND response:\n"),
            QStringLiteral("C-FIND: no acceptable presentation context found."), failed, failed};
}

} // namespace

// One search: each pending response's identifier goes to the handler until
// it asks to stop; the search is then cancelled and the rest only drained.
class DcmtkCFindTask::Exchange : public DimseExchange
{
public:
    // The builder and handler are held by reference, so an Exchange must not outlive the call that
    // made it.
    Exchange(DcmtkCFindTask &task,
             const IdentifierBuilder &builder,
             const ResponseHandler &handler,
             MethodController *controller)
        : DimseExchange(task.association(), task.connection(), sopClassUid(), DIMSE_C_FIND_RSP, findWording(),
                        controller)
        , m_builder(builder)
        , m_handler(handler)
    {
    }

protected:
    NetworkResult prepare() override
    {
        // The connection's character set is kept for the reader built in handleResponse.
        m_characterSet = connection().parameters.characterSet();
        // The tag writer fills m_identifier, whose data set requestDataset later sends.
        DcmtkFileFormatContainer container(m_identifier);
        m_builder(container.tagWriter(m_characterSet));
        return NetworkResult();
    }

    void fillRequest(T_DIMSE_Message &request) override
    {
        request.CommandField = DIMSE_C_FIND_RQ;
        T_DIMSE_C_FindRQ &find = request.msg.CFindRQ;
        find.MessageID = messageId();
        OFStandard::strlcpy(find.AffectedSOPClassUID, sopClassUid(), sizeof(find.AffectedSOPClassUID));
        // Every request goes out with low priority and an attached identifier.
        find.Priority = DIMSE_PRIORITY_LOW;
        find.DataSetType = DIMSE_DATASET_PRESENT;
    }

    DcmDataset *requestDataset() override { return m_identifier->getDataset(); }

    // A pending response brings its identifier even when it does not say so;
    // a final one's announced data set is read and dropped.
    OFCondition receiveResponseDataset(const T_DIMSE_Message &response, std::unique_ptr<DcmDataset> &dataset) override
    {
        const T_DIMSE_C_FindRSP &find = response.msg.CFindRSP;
        const Uint16 status = find.DimseStatus;
        const bool announced = find.DataSetType != DIMSE_DATASET_NULL;
        // Pending responses are read as data-carrying even when DataSetType is NULL, after a
        // warning.
        if (isPending(status)) {
            if (!announced)
                logWarning(__FILE__, __LINE__,
                           QStringLiteral("C-FIND: Status Pending, but DataSetType == NULL (Assuming response "
                                          "identifiers are present)"));
            return readDataset(dataset);
        }
        if (!announced)
            return EC_Normal;
        if (status == STATUS_Success)
            logWarning(__FILE__, __LINE__,
                       QStringLiteral("C-FIND: Status Success, but DataSetType != NULL (Assuming no response "
                                      "identifiers are present)"));
        else
            logWarning(__FILE__, __LINE__,
                       QStringLiteral("C-FIND: Status %1, but DataSetType != NULL (Assuming no response identifiers "
                                      "are present)")
                           .arg(QString::fromLatin1(DU_cfindStatusString(status))));
        const OFCondition condition = readDataset(dataset);
        // A no-data condition is passed back without logging.
        if (isNoDataAvailable(condition))
            return condition;
        if (condition.bad())
            Log::error(QStringLiteral("C-FIND: dataset receiving error: %1").arg(conditionText(condition)));
        else
            Log::debug(QStringLiteral("C-FIND: dataset received successfully"));
        return condition;
    }

    Next handleResponse(const T_DIMSE_Message &response, DcmDataset *dataset) override
    {
        const Uint16 status = response.msg.CFindRSP.DimseStatus;
        if (isPending(status)) {
            // After a stop, later pending matches skip the handler but are still awaited until the
            // final response.
            if (!m_searchStopped) {
                const DcmtkDicomTagReader reader(dataset, QStringLiteral("default"), m_characterSet);
                if (!m_handler(reader)) {
                    // The cancel is sent, then MethodController::fail gets the cancel message, and
                    // the flag keeps this from repeating.
                    sendCancel();
                    MethodController::fail(controller(), QStringLiteral("C-FIND request canceled."));
                    m_searchStopped = true;
                }
            }
            return Next::wait();
        }
        // Any other final status ends with a Failure result that shows the status in lowercase
        // hex, e.g. 0xC000 as "c000".
        if (status != STATUS_Success)
            return Next::finish(makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure,
                                                 QStringLiteral("C-FIND failed with status 0x%1.").arg(status, 0, 16),
                                                 controller()));
        return Next::finish(NetworkResult());
    }

private:
    const IdentifierBuilder &m_builder;
    const ResponseHandler &m_handler;
    // Each exchange uses a fresh file format for its query identifier.
    const std::shared_ptr<DcmFileFormat> m_identifier = std::make_shared<DcmFileFormat>();
    QString m_characterSet;
    bool m_searchStopped = false;
};

DcmtkCFindTask::DcmtkCFindTask(std::shared_ptr<ScuConnection> connection)
    : CFindNetworkTask(std::move(connection))
{
}

DcmtkCFindTask::DcmtkCFindTask(const ConnectionParameters &parameters)
    : CFindNetworkTask(std::make_shared<DcmtkScuConnection>(parameters))
{
}

NetworkResult DcmtkCFindTask::connect(MethodController *controller)
{
    // A connection that is not a DcmtkScuConnection reaches createAssociation as a null pointer.
    return createAssociation(dynamic_cast<DcmtkScuConnection *>(connection().get()), {sopClassUid()}, role(),
                             controller);
}

NetworkResult DcmtkCFindTask::findStudies(const TagQuery &query, const StudyFilter &filter,
                                          MethodController *controller)
{
    Log::debug(QStringLiteral("Sending C-FIND request for studies"));
    // Counts handler calls, including the one that may have stopped the search.
    int responses = 0;
    NetworkResult result = exchange(
        [this, &query](const std::shared_ptr<DicomTagWriter> &writer) { studyIdentifier(writer, query); },
        [&responses, &filter](const DicomTagReader &reader) {
            ++responses;
            // The record reader's result decides whether the search continues.
            return readStudyRecord(reader, filter);
        },
        controller);
    if (result.isSuccess())
        Log::debug(QStringLiteral("C-FIND command complete (%1 studies found)").arg(responses));
    return result;
}

NetworkResult DcmtkCFindTask::findSeries(const QString &studyInstanceUid, const SeriesFilter &filter,
                                         MethodController *controller)
{
    Log::debug(QStringLiteral("Sending C-FIND request for series (study UID=%1)").arg(studyInstanceUid));
    NetworkResult result = exchange(
        [&studyInstanceUid](const std::shared_ptr<DicomTagWriter> &writer) {
            seriesIdentifier(writer, studyInstanceUid);
        },
        [&filter](const DicomTagReader &reader) { return readSeriesRecord(reader, filter); }, controller);
    if (result.isSuccess())
        Log::debug(QStringLiteral("C-FIND (series) command complete"));
    return result;
}

NetworkResult DcmtkCFindTask::findImages(const QString &studyInstanceUid, const QString &seriesInstanceUid,
                                         const ObjectFilter &filter, MethodController *controller)
{
    Log::debug(QStringLiteral("Sending C-FIND request for images (series UID=%1)").arg(seriesInstanceUid));
    NetworkResult result = exchange(
        [&studyInstanceUid, &seriesInstanceUid](const std::shared_ptr<DicomTagWriter> &writer) {
            imageIdentifier(writer, studyInstanceUid, seriesInstanceUid);
        },
        [&filter](const DicomTagReader &reader) { return readObjectRecord(reader, filter); }, controller);
    if (result.isSuccess())
        Log::debug(QStringLiteral("C-FIND (images) command complete"));
    return result;
}

NetworkResult DcmtkCFindTask::exchange(const IdentifierBuilder &builder, const ResponseHandler &handler,
                                       MethodController *controller)
{
    // The Exchange is built and run within this call, which keeps the referenced builder and
    // handler valid.
    return Exchange(*this, builder, handler, controller).run();
}

} // namespace Dicom
} // namespace Tessal
