/*
 * Serves one accepted DICOM association as a storage SCP on top of DCMTK. receive waits for an
 * association request inside a RequestScope, so the controller's stop can end the wait, and gives
 * each connection a number that is unique in the process. The caller then inspects each
 * presentation context and accepts or refuses it, or rejects the whole association.
 * processCommands acknowledges the association and loops over DIMSE commands until release, abort,
 * error or stop, answering C-ECHO when echoEnabled and passing C-STORE to handleStoreCommand,
 * which writes into the file that pathCallback names. processCommands and the reject methods both
 * end in dropAssociation.
 */
#include "Dicom/Dcmtk/Network/DcmtkScpConnection.h"

#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/RequestScope.h"
#include "Dicom/Tables/SopClasses.h"
#include "Dicom/Dcmtk/Network/DimseSupport.h"
#include "Dicom/Network/DicomIdentifiers.h"
#include "Log/Log.h"

#include <QFile>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/cond.h>

#include <atomic>
#include <cstring>

namespace Tessal {
namespace Dicom {

namespace {

// The largest PDU this side announces it can receive, handed to ASC_receiveAssociation.
const long maxReceivePduLength = 131072;
// Seconds that dropAssociation lets DCMTK wait for the peer to close; a stop cuts the wait short.
const int dropTimeoutSeconds = 180;
// Timeout in seconds handed to each command and data receive, together with the controller.
const int dataWaitSlice = 1;

// Shared by every thread that receives associations. Atomic pre-increments give each connection a
// distinct number, starting at 1.
std::atomic<qint64> connectionCounter{0};

// Spaces around an AE title carry no meaning; a title outside the AE
// repertoire is treated as none, so it never matches a known peer.
QString aeTitle(const char *value)
{
    // fromLatin1 maps each byte to one character, so no byte is lost before validation; "  ARCHIVE
    // " becomes "ARCHIVE".
    QString title = QString::fromLatin1(value);
    int begin = 0;
    int end = title.size();
    while (begin < end && title.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && title.at(end - 1) == QLatin1Char(' '))
        --end;
    title = title.mid(begin, end - begin);
    return isValidAeTitle(title) ? title : QString();
}

} // namespace

// Takes ownership of the association; the destructor destroys it.
DcmtkScpConnection::DcmtkScpConnection(qint64 connectionNumber, T_ASC_Association *association)
    : m_connectionNumber(connectionNumber)
    , m_association(association)
{
}

DcmtkScpConnection::~DcmtkScpConnection()
{
    if (m_association)
        ASC_destroyAssociation(&m_association);
}

std::unique_ptr<DcmtkScpConnection> DcmtkScpConnection::receive(T_ASC_Network *network,
                                                                int useSecureLayer,
                                                                int timeoutSeconds,
                                                                const MethodController *controller)
{
    T_ASC_Association *association = nullptr;
    OFCondition result;
    {
        // The scope ends right after the receive, so only that call sees the controller.
        DcmtkOverride::RequestScope scope(controller);
        // DUL_NOBLOCK with timeoutSeconds makes DCMTK give up with DUL_NOASSOCIATIONREQUEST when
        // no request arrives in time.
        result = ASC_receiveAssociation(network, &association, maxReceivePduLength, nullptr, nullptr,
                                        useSecureLayer != 0, DUL_NOBLOCK, timeoutSeconds);
    }
    if (result.bad()) {
        // A quiet timeout and a stop are ordinary ends of the wait and are not logged; any other
        // failure is.
        if (!(result == DUL_NOASSOCIATIONREQUEST) && !MethodController::isStopped(controller))
            Log::error(QString("association receiving error: %1").arg(conditionText(result)));
        // DCMTK may have created the association before it failed, so it is destroyed here as
        // well.
        if (association)
            ASC_destroyAssociation(&association);
        return nullptr;
    }
    // Ownership of the association moves into the new connection.
    return std::make_unique<DcmtkScpConnection>(++connectionCounter, association);
}

QString DcmtkScpConnection::prefix() const
{
    return QString("dicom connection #%1: ").arg(m_connectionNumber);
}

QString DcmtkScpConnection::peerAddress() const
{
    return QString::fromLatin1(m_association->params->DULparams.callingPresentationAddress);
}

QString DcmtkScpConnection::callingAeTitle() const
{
    // Trimmed and checked by aeTitle, so a title outside the AE repertoire comes back empty.
    return aeTitle(m_association->params->DULparams.callingAPTitle);
}

QString DcmtkScpConnection::calledAeTitle() const
{
    return aeTitle(m_association->params->DULparams.calledAPTitle);
}

int DcmtkScpConnection::presentationContextCount() const
{
    return ASC_countPresentationContexts(m_association->params);
}

QString DcmtkScpConnection::abstractSyntax(int position) const
{
    T_ASC_PresentationContext context;
    // A position that DCMTK does not know gives an empty string rather than an error.
    if (ASC_getPresentationContext(m_association->params, position, &context).bad())
        return QString();
    return QString::fromLatin1(context.abstractSyntax);
}

QStringList DcmtkScpConnection::transferSyntaxes(int position) const
{
    T_ASC_PresentationContext context;
    QStringList result;
    if (ASC_getPresentationContext(m_association->params, position, &context).bad())
        return result;
    // The syntaxes are listed in the order the peer proposed them.
    for (int i = 0; i < context.transferSyntaxCount; ++i)
        result.append(QString::fromLatin1(context.proposedTransferSyntaxes[i]));
    return result;
}

// DCMTK refuses by presentation context ID, so the ID is looked up from the position. The position
// goes into refusedContexts only when DCMTK took the refusal.
bool DcmtkScpConnection::refuseWithReason(int position, T_ASC_P_ResultReason reason)
{
    T_ASC_PresentationContext context;
    if (ASC_getPresentationContext(m_association->params, position, &context).bad())
        return false;
    if (ASC_refusePresentationContext(m_association->params, context.presentationContextID, reason).bad())
        return false;
    refusedContexts.insert(position);
    return true;
}

bool DcmtkScpConnection::acceptPresentationContext(int position)
{
    // The position comes from the caller and is range-checked here; with 3 contexts only 0, 1 and
    // 2 pass.
    if (position < 0 || position >= presentationContextCount())
        return false;
    T_ASC_PresentationContext context;
    if (ASC_getPresentationContext(m_association->params, position, &context).bad())
        return false;
    // The peer's order of preference decides among the syntaxes we support.
    const char *chosen = nullptr;
    // The first supported syntax in the peer's list wins. If the peer proposes A, B and C and only
    // B and C are supported, B is chosen.
    for (int i = 0; i < context.transferSyntaxCount && !chosen; ++i) {
        if (isSupportedTransferSyntax(QString::fromLatin1(context.proposedTransferSyntaxes[i])))
            chosen = context.proposedTransferSyntaxes[i];
    }
    if (!chosen) {
        // With no common syntax the context is refused with that reason, so the peer learns why.
        refuseWithReason(position, ASC_P_TRANSFERSYNTAXESNOTSUPPORTED);
        return false;
    }
    // With OFFalse, DCMTK does not simply accept the default role. A role proposed by the peer
    // that conflicts with it makes DCMTK fail with a role selection error, which is handled below.
    const OFCondition result = ASC_acceptPresentationContext(m_association->params, context.presentationContextID,
                                                             chosen, ASC_SC_ROLE_DEFAULT, OFFalse);
    if (result.good()) {
        acceptedContexts.insert(position);
        return true;
    }
    // A failed role selection leaves the context neither accepted nor refused, so it is refused
    // explicitly. Any other failure leaves the context as DCMTK left it.
    if (result.module() == OFM_dcmnet && result.code() == ASCC_SCPSCUROLESELECTIONFAILED)
        refuseWithReason(position, ASC_P_NOREASON);
    return false;
}

bool DcmtkScpConnection::refusePresentationContext(int position)
{
    if (position < 0 || position >= presentationContextCount())
        return false;
    // Whatever the caller's reason, the peer is told that the abstract syntax is not supported.
    // true only means that the position was in range.
    refuseWithReason(position, ASC_P_ABSTRACTSYNTAXNOTSUPPORTED);
    return true;
}

void DcmtkScpConnection::dropAssociation()
{
    // DCMTK gives the peer time to close first; a stop of the connection
    // (the listener shutting down) ends that wait.
    DcmtkOverride::RequestScope scope(&controller);
    ASC_dropSCPAssociation(m_association, dropTimeoutSeconds);
}

void DcmtkScpConnection::reject(T_ASC_RejectParametersResult result, T_ASC_RejectParametersSource source,
                                T_ASC_RejectParametersReason reason)
{
    T_ASC_RejectParameters parameters;
    parameters.result = result;
    parameters.source = source;
    parameters.reason = reason;
    // The reject PDU goes out first; dropAssociation then waits for the peer to close.
    ASC_rejectAssociation(m_association, &parameters);
    dropAssociation();
}

void DcmtkScpConnection::rejectAssociation()
{
    // Permanent and from the service user, because the called title is not recognized here.
    reject(ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER, ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED);
    Log::debug("dicom connection: association rejected - called AE Title not recognized");
}

void DcmtkScpConnection::rejectAssociationLocalLimitExceeded()
{
    // Transient, so the peer may try again later.
    reject(ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
           ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED);
    Log::debug("dicom connection: association rejected - local limit exceeded");
}

void DcmtkScpConnection::rejectAssociationTransient()
{
    reject(ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEUSER, ASC_REASON_SU_NOREASON);
    Log::debug("dicom connection: association rejected - transient, no reason given");
}

bool DcmtkScpConnection::processCommands()
{
    bool canceled = false;
    bool error = false;
    bool peerAborted = false;
    QString errorText;

    // The acceptance goes out only now, after the caller has accepted or refused each context.
    OFCondition condition = ASC_acknowledgeAssociation(m_association);
    if (condition.bad()) {
        Log::debug(prefix() + "association acknowledgement error");
        errorText = conditionText(condition);
        error = true;
    } else {
        // The loop ends when a receive fails, a command is refused (condition becomes
        // DIMSE_BADCOMMANDTYPE), a send fails, or a cancel is set.
        while (condition.good() && !canceled) {
            Log::debug(prefix() + "waiting for new command...");
            T_ASC_PresentationContextID presentationContextId = 0;
            T_DIMSE_Message message;
            // The result is tested with isNoDataAvailable just below, where it is taken as a stop.
            condition = receiveDimseCommand(m_association, dataWaitSlice, &presentationContextId, &message, nullptr,
                                            &controller);
            if (condition.bad()) {
                // No data available is treated as a stop and ends the loop as a cancel.
                if (isNoDataAvailable(condition))
                    canceled = true;
                else if (!(condition == DUL_PEERREQUESTEDRELEASE))
                    Log::error(prefix() + QString("receiving command error: %1").arg(conditionText(condition)));
                break;
            }

            bool handled = false;
            // A command that leaves handled false gets no answer. condition becomes
            // DIMSE_BADCOMMANDTYPE, which ends the loop and leads to an abort below.
            switch (message.CommandField) {
            case DIMSE_C_STORE_RQ:
                Log::debug(prefix() + "C-STORE command received");
                // Without a pathCallback there is nowhere to write, so C-STORE is refused like an
                // unsupported command.
                if (pathCallback) {
                    // A false from the handler ends the loop as a cancel, even though condition
                    // may still be good.
                    if (!handleStoreCommand(message.msg.CStoreRQ, presentationContextId))
                        canceled = true;
                    handled = true;
                }
                break;
            case DIMSE_C_GET_RQ:
                Log::debug(prefix() + "C-GET command received");
                break;
            case DIMSE_C_FIND_RQ:
                Log::debug(prefix() + "C-FIND command received");
                break;
            case DIMSE_C_MOVE_RQ:
                Log::debug(prefix() + "C-MOVE command received");
                break;
            case DIMSE_C_ECHO_RQ:
                Log::debug(prefix() + "C-ECHO command received");
                if (echoEnabled) {
                    // A failed send is only logged here. The bad condition then ends the loop and
                    // leads to an abort reported as an error.
                    condition = DIMSE_sendEchoResponse(m_association, presentationContextId, &message.msg.CEchoRQ,
                                                       STATUS_Success, nullptr);
                    Log::debug(prefix()
                               + QString("C-ECHO response %1").arg(condition.good() ? "sent" : "sending failed"));
                    handled = true;
                }
                break;
            default:
                Log::error(prefix() + QString("unknown command type: %1").arg(static_cast<int>(message.CommandField)));
                break;
            }

            if (handled) {
                Log::debug(prefix() + "command handled");
            } else {
                condition = DIMSE_BADCOMMANDTYPE;
                Log::debug(prefix() + "command refused");
            }
            // The stop flag is read after each command, so a long run of stores can be interrupted
            // between two of them.
            if (controller.stopFlag())
                canceled = true;
        }
        if (canceled)
            Log::debug(prefix() + "command processing canceled");

        // Only the last condition decides how the association ends. A release is acknowledged, and
        // a peer abort needs no answer. A stop (no data available) is left to dropAssociation.
        // Anything else, including a good condition left by a cancel, is aborted and reported as
        // an error.
        if (condition == DUL_PEERREQUESTEDRELEASE) {
            Log::debug(prefix() + "closing connection...");
            ASC_acknowledgeRelease(m_association);
        } else if (condition == DUL_PEERABORTEDASSOCIATION) {
            Log::debug(prefix() + "association aborted");
            peerAborted = true;
        } else if (!isNoDataAvailable(condition)) {
            Log::debug(prefix() + "aborting association...");
            ASC_abortAssociation(m_association);
            errorText = conditionText(condition);
            error = true;
        }
    }
    // Runs on every path, a failed acknowledgement included.
    dropAssociation();

    // A cancel takes precedence over an error. When a store handler returns false, condition stays
    // good, so the association is aborted above, yet the method returns false here without calling
    // errorCallback.
    if (canceled)
        return false;
    if (error) {
        if (errorCallback)
            errorCallback(errorText);
        return false;
    }
    if (peerAborted)
        return abortedCallback ? abortedCallback() : false;
    return releasedCallback ? releasedCallback() : true;
}

bool DcmtkScpConnection::handleStoreCommand(T_DIMSE_C_StoreRQ &request,
                                            T_ASC_PresentationContextID presentationContextId)
{
    Log::debug("C-STORE handler: receiving dicom object...");

    const InstanceReference reference(QString::fromLatin1(request.AffectedSOPInstanceUID),
                                      QString::fromLatin1(request.AffectedSOPClassUID));
    // Sends the C-STORE response with the given status; true when the send succeeded.
    auto respond = [&](Uint16 status) {
        return sendStoreResponse(m_association, presentationContextId, request, status).good();
    };
    // Drops the data set and answers with a failure status, so that the peer
    // is not left waiting for a response.
    auto refuse = [&](Uint16 status, const QString &path, const QString &reason) {
        // The data set still on the wire is read and thrown away before any response is sent. If
        // that read fails, false is returned and no response is sent.
        const OFCondition discarded = discardDataset(m_association, dataWaitSlice, &controller);
        if (discarded.bad())
            return false;
        // Without a failureCallback the loop goes on. The result is false only when the response
        // failed or the callback asked to stop.
        const bool goOn = failureCallback ? failureCallback(reference, path, reason) : true;
        return respond(status) && goOn;
    };

    // The UIDs become file and folder names on the storage side.
    if (!isDicomUid(reference.sopInstanceUid) || !isDicomUid(reference.sopClassUid)) {
        Log::error(QString("C-STORE handler: invalid SOP instance or class UID: '%1', '%2'")
                       .arg(reference.sopInstanceUid, reference.sopClassUid));
        return refuse(STATUS_STORE_Error_CannotUnderstand, QString(), "invalid SOP instance or class UID");
    }

    // An empty path from the callback means there is no place to store, and the peer is told it is
    // out of resources.
    const QString path = pathCallback(reference);
    if (path.isEmpty())
        return refuse(STATUS_STORE_Refused_OutOfResources, path, "unknown storage file storage path");

    // Writes the data set straight into the file at path, waiting in slices and watching the stop
    // flag.
    const OFCondition received = receiveObjectIntoFile(m_association, reference, presentationContextId,
                                                       dataWaitSlice, path, &controller);
    // A stop during the transfer ends without a response; processCommands treats the false as a
    // cancel.
    if (isNoDataAvailable(received))
        return false;
    if (received.bad()) {
        Log::error(QString("C-STORE handler: dicom object receiving error: %1").arg(conditionText(received)));
        const bool goOn = failureCallback ? failureCallback(reference, path, conditionText(received)) : true;
        // Only an out-of-resources failure gets an answer, with the matching status. Any other
        // receive failure, or a callback that asks to stop, ends the loop without a response.
        if (!goOn || !(received == DIMSE_OUTOFRESOURCES))
            return false;
        return respond(STATUS_STORE_Refused_OutOfResources);
    }
    // The stored file is checked against the request's UIDs. On a mismatch the file is deleted, so
    // no wrong object stays stored, and the peer is told the data set does not match.
    if (!storedObjectMatches(path, reference)) {
        Log::error(QString("C-STORE handler: received object does not match its request: %1").arg(path));
        QFile::remove(path);
        const bool goOn = failureCallback
            ? failureCallback(reference, path, "received object does not match its C-STORE request")
            : true;
        return respond(STATUS_STORE_Error_DataSetDoesNotMatchSOPClass) && goOn;
    }
    if (receivedCallback) {
        // The originator's title is trimmed and checked like other AE titles. It is empty when the
        // request carried none.
        const QString moveOriginator = (request.opts & O_STORE_MOVEORIGINATORAETITLE)
            ? aeTitle(request.MoveOriginatorApplicationEntityTitle)
            : QString();
        std::unique_ptr<ObjectContainer> file = std::make_unique<DcmtkObjectFile>(path);
        // A false from the callback ends the loop, and no success is sent.
        if (!receivedCallback(moveOriginator, reference, std::move(file)))
            return false;
    }
    // Success is sent only after the received object has been handed on, or when no
    // receivedCallback is set.
    return respond(STATUS_Success);
}

} // namespace Dicom
} // namespace Tessal
