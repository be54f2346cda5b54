/*
 * Implements a DICOM association requested as an SCU on top of DCMTK, along with free functions
 * that read DIMSE commands and data sets from it in short waits that a MethodController can stop.
 * request builds association parameters from the peer settings of a weakly held connection and
 * proposes one presentation context per abstract syntax, each with the single configured transfer
 * syntax. It then maps the outcome to a NetworkResult kind. Every PDV read in this file goes
 * through readNextPdv, which uses PDVs already buffered before waiting on the socket. The receive
 * loops built on it require all fragments of one message to share a presentation context and to
 * have even lengths. The member receive methods pass their results through noteCondition, which
 * latches the no-data and peer-abort flags that release, abort and isUsable consult.
 */
#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"

#include "Dicom/Dcmtk/DcmtkQIODeviceOutputStream.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/ControlledTcpConnection.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/SocketWait.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/assoc.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Dicom/Dcmtk/Network/DimseCommandParser.h"
#include "Dicom/DicomLog.h"
#include "Dicom/Network/DicomIdentifiers.h"
#include "Log/Log.h"
#include "Threading/MethodController.h"

#include <QCoreApplication>
#include <QFile>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/dcmtrans.h>

#include <cstring>
#include <memory>

namespace Tessal {
namespace Dicom {

namespace {

// Largest PDU this side offers to receive; request passes it to ASC_createAssociationParameters.
const long maxReceivePduLength = 16384;

// All user-visible texts of this file are translated in one "DcmtkAssociation" context, whichever
// function produces them.
QString tr(const char *text)
{
    return QCoreApplication::translate("DcmtkAssociation", text);
}

// The request failures other than internal ones are logged and reported in
// the same form as makeNetworkError, but the result may carry another text.
void reportFailure(int line, const QString &text, MethodController *controller)
{
    // Logs under this file's name and the caller's line, so the log points at the branch that
    // failed, then fails the controller with the same text.
    logError(__FILE__, line, text);
    MethodController::fail(controller, text);
}

// Passed as the maximum read length to every DcmDataset::read call made on buffered PDV data.
const Uint32 maxReadLength = 4096;
// Written into every file meta header that receiveObjectIntoDevice builds, together with the
// version name below.
const char *const implementationClassUid = "1.2.276.0.7230010.3.0.3.6.6";
const char *const implementationVersionName = "OFFIS_DCMBP_366";

// Wraps an inner condition under DIMSEC_RECEIVEFAILED, so callers see a receive failure while the
// inner condition is kept as the sub-condition.
OFCondition receiveFailed(const OFCondition &inner)
{
    return makeDcmnetSubCondition(DIMSEC_RECEIVEFAILED, OF_error, "DIMSE Failed to receive message", inner);
}

// Error for PDVs of one message that arrive on different presentation contexts; for example, where
// "data set", first 1 and other 3 give "DIMSE: Different PresIDs inside data set: 1 != 3", wrapped
// as a receive failure.
OFCondition differentPresentationContexts(const char *where, int first, int other)
{
    const QByteArray text = QString("DIMSE: Different PresIDs inside %1: %2 != %3")
                                .arg(QString::fromLatin1(where))
                                .arg(first)
                                .arg(other)
                                .toLatin1();
    return receiveFailed(makeDcmnetCondition(DIMSEC_INVALIDPRESENTATIONCONTEXTID, OF_error, text.constData()));
}

// DICOM values have even lengths, so an odd fragment length marks a broken PDV; unlike the other
// helpers, this condition is not wrapped in receiveFailed.
OFCondition oddFragmentLength(unsigned long length)
{
    const QByteArray text = QString("DIMSE: Odd Fragment Length: %1").arg(length).toLatin1();
    return makeDcmnetCondition(DIMSEC_RECEIVEFAILED, OF_error, text.constData());
}

OFCondition outOfResources(const char *text)
{
    return makeDcmnetCondition(DIMSEC_OUTOFRESOURCES, OF_error, text);
}

// True only for a dcmnet condition with this code, so a condition from another module that happens
// to use the same number does not match.
bool isCondition(const OFCondition &condition, unsigned short code)
{
    return condition.module() == OFM_dcmnet && condition.code() == code;
}

// Maps the task role to the SCU/SCP role proposed for every presentation context; DefaultRole, and
// any value the switch does not list, gives ASC_SC_ROLE_DEFAULT.
T_ASC_SC_ROLE proposedRole(NetworkTask::Role role)
{
    switch (role) {
    case NetworkTask::ScuRole:
        return ASC_SC_ROLE_SCU;
    case NetworkTask::ScpRole:
        return ASC_SC_ROLE_SCP;
    case NetworkTask::ScuScpRole:
        return ASC_SC_ROLE_SCUSCP;
    case NetworkTask::DefaultRole:
        break;
    }
    return ASC_SC_ROLE_DEFAULT;
}

} // namespace

// The connection is held weakly, so the association never keeps it alive; request fails if the
// connection is gone by then. The transfer syntax given here is the only one any presentation
// context proposes.
DcmtkAssociation::DcmtkAssociation(std::weak_ptr<DcmtkScuConnection> scuConnection, const QByteArray &transferSyntax)
    : m_scuConnection(std::move(scuConnection))
    , m_transferSyntax(transferSyntax)
{
}

DcmtkAssociation::~DcmtkAssociation()
{
    // A null record, meaning request was never called or made no record, is skipped.
    if (m_association)
        ASC_destroyAssociation(&m_association);
}

// Every failure path reports through the controller or returns a failure kind; the
// default-constructed NetworkResult comes back only when the peer accepted at least one
// presentation context.
NetworkResult DcmtkAssociation::request(const QStringList &abstractSyntaxes,
                                        NetworkTask::Role role,
                                        MethodController *controller)
{
    std::shared_ptr<DcmtkScuConnection> connection = m_scuConnection.lock();
    // If the connection has already been destroyed, the result is a Failure with empty text.
    if (!connection)
        return makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure, QString(), controller);
    // The reference stays valid for the whole call because the shared pointer locked above keeps
    // the connection alive.
    const ConnectionParameters &peer = connection->parameters;

    T_ASC_Parameters *params = nullptr;
    if (ASC_createAssociationParameters(&params, maxReceivePduLength).bad())
        return makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure,
                                tr("Failed to allocate association parameters."), controller);
    // Until the request takes them over, the parameters are ours to free.
    auto dropParameters = [&params]() { ASC_destroyAssociationParameters(&params); };

    // The titles are validated before DCMTK sees them. The || chain stops early, so an invalid
    // title never reaches ASC_setAPTitles. The responding title is passed as null.
    if (!isValidAeTitle(peer.callingAeTitle) || !isValidAeTitle(peer.calledAeTitle)
        || ASC_setAPTitles(params, peer.callingAeTitle.toLatin1().constData(),
                           peer.calledAeTitle.toLatin1().constData(), nullptr)
               .bad()) {
        dropParameters();
        return makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure,
                                tr("Failed to set association AE titles."), controller);
    }
    // Called address in "host:port" form; for example, host "server" and port 104 give
    // "server:104". The calling address is left empty.
    const QByteArray calledAddress = QString("%1:%2").arg(peer.host).arg(peer.port).toLocal8Bit();
    if (ASC_setPresentationAddresses(params, "", calledAddress.constData()).bad()) {
        dropParameters();
        return makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure,
                                tr("Failed to set association presentation addresses."), controller);
    }

    const T_ASC_SC_ROLE scRole = proposedRole(role);
    // Each presentation context proposes only m_transferSyntax, so the peer can accept a context
    // only with that syntax.
    const char *transferSyntaxes[] = {m_transferSyntax.constData()};
    // Presentation context IDs must be odd, so the i-th abstract syntax gets 2*i+1: three syntaxes
    // get IDs 1, 3 and 5, and the 128th gets 255, the largest value the 8-bit ID holds.
    for (int i = 0; i < abstractSyntaxes.size(); ++i) {
        const QByteArray abstractSyntax = abstractSyntaxes.at(i).toLatin1();
        if (ASC_addPresentationContext(params, static_cast<T_ASC_PresentationContextID>(2 * i + 1),
                                       abstractSyntax.constData(), transferSyntaxes, 1, scRole)
                .bad()) {
            dropParameters();
            return makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure,
                                    tr("Failed to add association presentation context abstract syntax %1.")
                                        .arg(abstractSyntaxes.at(i)),
                                    controller);
        }
    }

    // Without a network object no request can be made. Unlike the setup failures above, which
    // return Failure, this path returns RequestFailed with the text of ASC_NULLKEY.
    if (!connection->network()) {
        dropParameters();
        const QString text = tr("Association request failed: %1").arg(QString::fromLocal8Bit(OFCondition(ASC_NULLKEY).text()));
        reportFailure(__LINE__, text, controller);
        NetworkResult result;
        result.kind = NetworkResult::RequestFailed;
        result.message = text;
        return result;
    }

    // Uses the program's own request function from DcmtkOverride. It takes the controller together
    // with connectTimeout (5000), connectPollInterval (100) and dataWaitSlice (1), in addition to
    // the usual DCMTK arguments.
    OFCondition condition = DcmtkOverride::ASC_requestAssociation(
        connection->network(), params, &m_association, nullptr, nullptr, DUL_BLOCK, 0, connectTimeout,
        connectPollInterval, dataWaitSlice, controller);
    // When no association record could be made the parameters are still ours.
    if (!m_association)
        dropParameters();

    NetworkResult result;
    // A good condition with no accepted contexts still counts as a failure. The association record
    // stays in m_association, and the caller gets NoAcceptablePresentationContext.
    if (condition.good()) {
        if (ASC_countAcceptedPresentationContexts(m_association->params) > 0)
            return result;
        result.kind = NetworkResult::NoAcceptablePresentationContext;
        result.message = tr("No acceptable presentation context was found.");
        reportFailure(__LINE__, result.message, controller);
        return result;
    }
    // A rejection reads the reject parameters from the association record, so that record is used
    // even though the request failed.
    if (condition == DUL_ASSOCIATIONREJECTED) {
        T_ASC_RejectParameters reject{};
        ASC_getRejectParameters(m_association->params, &reject);
        result.kind = NetworkResult::Rejected;
        // Packs the reject fields into one int: result in bits 0–7, source in bits 8–15 and reason
        // in bits 16–31. For example, result 1, source 1 and reason 3 give 0x00030101.
        result.detail = (static_cast<int>(reject.result) & 0xff) | ((static_cast<int>(reject.source) & 0xff) << 8)
            | ((static_cast<int>(reject.reason) & 0xffff) << 16);
        reportFailure(__LINE__,
                      tr("Association rejected (result=%1, source=%2, reason=0x%3).")
                          .arg(static_cast<int>(reject.result))
                          .arg(static_cast<int>(reject.source))
                          .arg(static_cast<int>(reject.reason), 0, 16),
                      controller);
        return result;
    }
    const QString conditionText = QString::fromLocal8Bit(condition.text());
    // This dcmnet code maps to TcpConnectionFailed; every other failed condition becomes
    // RequestFailed, and both append the condition's own text.
    if (condition.module() == OFM_dcmnet && condition.code() == DULC_REQUESTASSOCIATIONFAILED) {
        result.kind = NetworkResult::TcpConnectionFailed;
        result.message = tr("Association request failed (tcp connection error): %1").arg(conditionText);
    } else {
        result.kind = NetworkResult::RequestFailed;
        result.message = tr("Association request failed: %1").arg(conditionText);
    }
    reportFailure(__LINE__, result.message, controller);
    return result;
}

// Allowed once, and only while the association is usable. The flag is set before the call, so even
// a failed release blocks any later release or abort.
OFCondition DcmtkAssociation::release()
{
    if (!m_association || m_noData || m_aborted || m_released)
        return EC_IllegalCall;
    m_released = true;
    return ASC_releaseAssociation(m_association);
}

// Same guard as release. Setting m_aborted first makes the association unusable, whether or not
// the abort call succeeds.
OFCondition DcmtkAssociation::abort()
{
    if (!m_association || m_noData || m_aborted || m_released)
        return EC_IllegalCall;
    m_aborted = true;
    return ASC_abortAssociation(m_association);
}

// Always waits in slices of dataWaitSlice; with no association record it returns false at once.
bool DcmtkAssociation::waitForData(const MethodController *controller) const
{
    return waitForAssociationData(m_association, dataWaitSlice, controller);
}

// Returns its argument unchanged, so callers can wrap a result in it. DIMSE_NODATAAVAILABLE, which
// readNextPdv returns for a stopped wait, and a peer abort latch flags that make isUsable false;
// other failures leave the flags alone.
OFCondition DcmtkAssociation::noteCondition(const OFCondition &condition)
{
    if (condition == DIMSE_NODATAAVAILABLE)
        m_noData = true;
    else if (condition == DUL_PEERABORTEDASSOCIATION)
        m_aborted = true;
    return condition;
}

// Has no overall time limit: the loop ends only when data is there or the controller has stopped.
// It checks the controller at least once per slice.
bool waitForAssociationData(T_ASC_Association *association, int slice, const MethodController *controller)
{
    if (!association)
        return false;
    // Only the program's own connections let us wait on their socket; others
    // are waited for in slices of whole seconds.
    auto *connection =
        dynamic_cast<DcmtkOverride::ControlledTcpConnection *>(DUL_getTransportConnection(association->DULassociation));
    for (;;) {
        // PDVs already read from the socket count as data.
        if (ASC_dataWaiting(association, 0))
            return !MethodController::isStopped(controller);
        // For other connections, ASC_selectReadableAssociation waits up to slice seconds; with
        // slice 1, a stop is noticed within about one second.
        if (!connection) {
            T_ASC_Association *associations[] = {association};
            const bool readable = ASC_selectReadableAssociation(associations, 1, slice) != OFFalse;
            if (MethodController::isStopped(controller))
                return false;
            if (readable)
                return true;
            continue;
        }
        // The program's own connections are waited on directly, with the slice converted to
        // milliseconds (1 becomes 1000). Any result other than Stopped or Readable loops again.
        const DcmtkOverride::SocketWaitResult result =
            DcmtkOverride::waitForReadable(connection->socket(), slice * 1000, controller);
        if (result == DcmtkOverride::SocketWaitResult::Stopped)
            return false;
        if (result == DcmtkOverride::SocketWaitResult::Readable)
            return !MethodController::isStopped(controller);
    }
}

// Overload for callers that do not need the raw command set; the parsed message is all they get.
OFCondition DcmtkAssociation::receiveCommand(T_ASC_PresentationContextID &presentationContextId,
                                             T_DIMSE_Message &message,
                                             const MethodController *controller)
{
    return receiveCommand(presentationContextId, message, nullptr, controller);
}

// Routed through noteCondition, so a stop during the wait also marks the association as unusable.
OFCondition DcmtkAssociation::receiveCommand(T_ASC_PresentationContextID &presentationContextId,
                                             T_DIMSE_Message &message,
                                             DcmDataset **commandSet,
                                             const MethodController *controller)
{
    return noteCondition(receiveDimseCommand(m_association, dataWaitSlice, &presentationContextId, &message,
                                             commandSet, controller));
}

// Static and not routed through noteCondition, so no flags change here. If *dataset is null, a new
// DcmDataset is filled and handed over only on success, and is freed on failure. Otherwise the
// caller's data set is read into and may be left partly filled.
OFCondition DcmtkAssociation::receiveDataset(T_ASC_Association *association,
                                             int slice,
                                             DcmDataset **dataset,
                                             T_ASC_PresentationContextID *presentationContextId,
                                             const MethodController *controller)
{
    if (!dataset)
        return DIMSE_NULLKEY;
    // Parsing the data set needs the loaded data dictionary; without it, no PDV is read.
    if (!dcmDataDict.isDictionaryLoaded())
        return DIMSE_NODATADICT;
    std::unique_ptr<DcmDataset> created;
    DcmDataset *target = *dataset;
    if (!target) {
        created = std::make_unique<DcmDataset>();
        target = created.get();
    }
    // transferInit and transferEnd bracket the incremental read; transferEnd runs on every path
    // after the loop, including failures.
    target->transferInit();
    DcmInputBufferStream stream;

    OFCondition result = EC_Normal;
    E_TransferSyntax transferSyntax = EXS_Unknown;
    int presentationContext = -1;
    DUL_PDV pdv{};
    bool last = false;
    while (!last) {
        result = readNextPdv(association, pdv, slice, controller);
        if (result.bad())
            break;
        if (pdv.pdvType != DUL_DATASETPDV) {
            result = DIMSE_UNEXPECTEDPDVTYPE;
            break;
        }
        // The first PDV fixes both the presentation context and the transfer syntax used to parse
        // every later fragment.
        if (presentationContext < 0) {
            presentationContext = pdv.presentationContextID;
            result = findTransferSyntax(association, pdv.presentationContextID, &transferSyntax);
            if (result.bad())
                break;
        } else if (presentationContext != pdv.presentationContextID) {
            result = differentPresentationContexts("data set", presentationContext, pdv.presentationContextID);
            break;
        }
        if (pdv.fragmentLength % 2 != 0) {
            result = oddFragmentLength(pdv.fragmentLength);
            break;
        }
        // Each PDV's bytes are lent to the stream and released after the read. On the last PDV,
        // setEos tells the parser that no further data will follow.
        stream.setBuffer(pdv.data, pdv.fragmentLength);
        if (pdv.lastPDV)
            stream.setEos();
        const OFCondition read = target->read(stream, transferSyntax, EGL_noChange, maxReadLength);
        stream.releaseBuffer();
        // EC_StreamNotifyClient means the fragment ended in the middle of an element and the next
        // PDV continues it, so it is not an error.
        if (read.bad() && read != EC_StreamNotifyClient) {
            Log::warning(QString("DcmtkAssociation::receiveDataset: dset->read() Failed (%1)")
                             .arg(QString::fromLocal8Bit(read.text())));
            result = DIMSE_RECEIVEFAILED;
            break;
        }
        last = pdv.lastPDV;
    }
    target->transferEnd();
    if (result.bad())
        return result;
    // The loop always reads at least one PDV, so on success the context ID is the one from the
    // first data set PDV.
    if (presentationContextId)
        *presentationContextId = static_cast<T_ASC_PresentationContextID>(presentationContext);
    if (created)
        *dataset = created.release();
    return result;
}

// Member wrappers that use dataWaitSlice and pass the result through noteCondition, so a stop
// while receiving an object marks the association unusable.
OFCondition DcmtkAssociation::receiveDatasetToFile(const QString &path,
                                                   const InstanceReference &instance,
                                                   T_ASC_PresentationContextID presentationContextId,
                                                   const MethodController *controller)
{
    return noteCondition(
        receiveObjectIntoFile(m_association, instance, presentationContextId, dataWaitSlice, path, controller));
}

OFCondition DcmtkAssociation::receiveDatasetToDevice(QIODevice *device,
                                                     const InstanceReference &instance,
                                                     T_ASC_PresentationContextID presentationContextId,
                                                     const MethodController *controller)
{
    return noteCondition(
        receiveObjectIntoDevice(m_association, instance, presentationContextId, dataWaitSlice, device, controller));
}

// Returns PDVs left over from the last PDU read first. Only when none remain does it wait and read
// one more PDU, whose first PDV it then returns.
OFCondition readNextPdv(T_ASC_Association *association, DUL_PDV &pdv, int slice, const MethodController *controller)
{
    if (!association)
        return DIMSE_ILLEGALASSOCIATION;
    OFCondition result = DUL_NextPDV(&association->DULassociation, &pdv);
    if (result.good())
        return result;
    if (!waitForAssociationData(association, slice, controller))
        return DIMSE_NODATAAVAILABLE;
    // Data is known to be there, so the read does not wait.
    result = DUL_ReadPDVs(&association->DULassociation, nullptr, DUL_BLOCK, 0);
    // A P-DATA PDU arrived; if taking its first PDV fails, the cause is kept as the sub-condition
    // of a READPDVFAILED condition.
    if (result == DUL_PDATAPDUARRIVED) {
        result = DUL_NextPDV(&association->DULassociation, &pdv);
        if (result.good())
            return result;
        return makeDcmnetSubCondition(DIMSEC_READPDVFAILED, OF_error, "DIMSE Read PDV failed", result);
    }
    if (result == DUL_NULLKEY || result == DUL_ILLEGALKEY)
        return DIMSE_ILLEGALASSOCIATION;
    // A release request and a peer abort pass through unchanged so that noteCondition and callers
    // can recognize them; any other result is wrapped as a read failure.
    if (result == DUL_PEERREQUESTEDRELEASE || result == DUL_PEERABORTEDASSOCIATION)
        return result;
    return makeDcmnetSubCondition(DIMSEC_READPDVFAILED, OF_error, "DIMSE Read PDV failed", result);
}

// Collects command PDVs into a command set. The command set is always parsed as implicit VR little
// endian without group lengths, whatever transfer syntax the context accepted.
OFCondition receiveDimseCommand(T_ASC_Association *association,
                                int slice,
                                T_ASC_PresentationContextID *presentationContextId,
                                T_DIMSE_Message *message,
                                DcmDataset **commandSet,
                                const MethodController *controller)
{
    if (!association)
        return DIMSE_ILLEGALASSOCIATION;
    if (!message)
        return DIMSE_NULLKEY;
    // Owned here until it is handed out through commandSet; on every other path, unique_ptr frees
    // it.
    auto command = std::make_unique<DcmDataset>();
    command->transferInit();
    DcmInputBufferStream stream;
    if (!stream.good())
        return makeDcmnetCondition(DIMSEC_PARSEFAILED, OF_error, "DIMSE: receiveCommand: Failed to initialize cmdBuf");

    int presentationContext = -1;
    DUL_PDV pdv{};
    DUL_DATAPDV lastType = DUL_COMMANDPDV;
    OFCondition fragmentFailure = EC_Normal;
    bool last = false;
    while (!last) {
        // Only read failures are wrapped as receive failures. No data, release, abort and key
        // errors come back unchanged so callers can tell them apart.
        OFCondition result = readNextPdv(association, pdv, slice, controller);
        if (result.bad()) {
            if (isCondition(result, DIMSEC_READPDVFAILED))
                return receiveFailed(result);
            return result;
        }
        // The context check runs before the type check, so a data set PDV on another context
        // reports the context mismatch.
        if (presentationContext < 0)
            presentationContext = pdv.presentationContextID;
        else if (presentationContext != pdv.presentationContextID)
            return differentPresentationContexts("Command Set", presentationContext, pdv.presentationContextID);
        lastType = pdv.pdvType;
        // The first non-command PDV ends the loop and its type is kept; that PDV has already been
        // taken from the association and is not returned to it.
        if (pdv.pdvType != DUL_COMMANDPDV)
            break;
        if (pdv.fragmentLength % 2 != 0) {
            fragmentFailure = oddFragmentLength(pdv.fragmentLength);
            break;
        }
        stream.setBuffer(pdv.data, pdv.fragmentLength);
        if (pdv.lastPDV)
            stream.setEos();
        const OFCondition read = command->read(stream, EXS_LittleEndianImplicit, EGL_withoutGL, maxReadLength);
        stream.releaseBuffer();
        if (read.bad() && read != EC_StreamNotifyClient)
            return receiveFailed(
                makeDcmnetCondition(DIMSEC_RECEIVEFAILED, OF_error, "DIMSE: receiveCommand: cmdSet->read() Failed"));
        last = pdv.lastPDV;
    }
    command->transferEnd();

    // Checks that the command's context was accepted with a known syntax; a failure here takes
    // precedence over the fragment and PDV-type errors below.
    E_TransferSyntax transferSyntax = EXS_Unknown;
    OFCondition result = findTransferSyntax(association, static_cast<T_ASC_PresentationContextID>(presentationContext),
                                            &transferSyntax);
    if (result.bad())
        return result;
    // A broken fragment is not papered over by a good transfer syntax.
    if (fragmentFailure.bad())
        return fragmentFailure;
    if (lastType == DUL_DATASETPDV)
        return receiveFailed(
            makeDcmnetCondition(DIMSEC_UNEXPECTEDPDVTYPE, OF_error, "DIMSE: Command PDV Expected"));

    result = parseDimseCommand(command.get(), message);
    if (result.good())
        result = validateDimseMessage(message);
    // The command set is handed out only if it parsed, passed validation and has at least one
    // element. The context ID is written even when parsing or validation fails.
    if (result.good() && commandSet && command->card() > 0)
        *commandSet = command.release();
    if (presentationContextId)
        *presentationContextId = static_cast<T_ASC_PresentationContextID>(presentationContext);
    return result;
}

// Both a context the peer did not accept and an accepted syntax DcmXfer does not know are returned
// as receive failures; *transferSyntax is written only on success.
OFCondition findTransferSyntax(T_ASC_Association *association,
                               T_ASC_PresentationContextID presentationContextId,
                               E_TransferSyntax *transferSyntax)
{
    if (!association)
        return DIMSE_ILLEGALASSOCIATION;
    T_ASC_PresentationContext context;
    OFCondition result = ASC_findAcceptedPresentationContext(association->params, presentationContextId, &context);
    if (result.bad())
        return receiveFailed(result);
    const DcmXfer transfer(context.acceptedTransferSyntax);
    if (transfer.getXfer() == EXS_Unknown) {
        const QByteArray text = QString("DIMSE Unsupported transfer syntax: %1")
                                    .arg(QString::fromLatin1(context.acceptedTransferSyntax))
                                    .toLatin1();
        return receiveFailed(makeDcmnetCondition(DIMSEC_UNSUPPORTEDTRANSFERSYNTAX, OF_error, text.constData()));
    }
    if (transferSyntax)
        *transferSyntax = transfer.getXfer();
    return EC_Normal;
}

// Runs every check for the command instead of stopping at the first failure: each failed check
// logs its own warning, and the result is DIMSE_BADMESSAGE.
OFCondition validateDimseMessage(T_DIMSE_Message *message)
{
    if (!message)
        return DIMSE_NULLKEY;
    OFCondition result = EC_Normal;
    auto check = [&result](bool ok, const char *text) {
        if (!ok) {
            Log::warning(QString::fromLatin1(text));
            result = DIMSE_BADMESSAGE;
        }
    };
    // A DICOM UID has 1 to 64 characters, so both an empty UID and a 65-character UID fail.
    auto uidSizeOk = [](const char *uid) {
        const size_t length = std::strlen(uid);
        return length > 0 && length <= 64;
    };
    // Requests that carry a data set must declare one, while echo, cancel and the C-STORE and
    // C-ECHO responses must not. The listed N-* and C-GET/FIND/MOVE responses pass unchecked, and
    // unknown command fields give DIMSE_BADCOMMANDTYPE.
    switch (message->CommandField) {
    case DIMSE_C_STORE_RQ:
        check(message->msg.CStoreRQ.DataSetType != DIMSE_DATASET_NULL, "C-Store RQ: DataSetType == NULL");
        check(uidSizeOk(message->msg.CStoreRQ.AffectedSOPInstanceUID), "C-Store RQ: AffectedSOPInstanceUID: bad size");
        break;
    case DIMSE_C_GET_RQ:
        check(message->msg.CGetRQ.DataSetType != DIMSE_DATASET_NULL, "C-Get RQ: DataSetType == NULL");
        break;
    case DIMSE_C_FIND_RQ:
        check(message->msg.CFindRQ.DataSetType != DIMSE_DATASET_NULL, "C-Find RQ: DataSetType == NULL");
        break;
    case DIMSE_C_MOVE_RQ:
        check(message->msg.CMoveRQ.DataSetType != DIMSE_DATASET_NULL, "C-Move RQ: DataSetType == NULL");
        break;
    case DIMSE_C_ECHO_RQ:
        check(message->msg.CEchoRQ.DataSetType == DIMSE_DATASET_NULL, "C-Echo RQ: DataSetType != NULL");
        break;
    case DIMSE_C_CANCEL_RQ:
        check(message->msg.CCancelRQ.DataSetType == DIMSE_DATASET_NULL, "C-Cancel RQ: DataSetType != NULL");
        break;
    case DIMSE_C_STORE_RSP:
        check(message->msg.CStoreRSP.DataSetType == DIMSE_DATASET_NULL, "C-Store RSP: DataSetType != NULL");
        // The UID is checked only when the options flag says the response carries it.
        if (message->msg.CStoreRSP.opts & O_STORE_AFFECTEDSOPINSTANCEUID)
            check(uidSizeOk(message->msg.CStoreRSP.AffectedSOPInstanceUID),
                  "C-Store RSP: AffectedSOPInstanceUID: bad size");
        break;
    case DIMSE_C_ECHO_RSP:
        check(message->msg.CEchoRSP.DataSetType == DIMSE_DATASET_NULL, "C-Echo RSP: DataSetType != NULL");
        break;
    case DIMSE_C_GET_RSP:
    case DIMSE_C_FIND_RSP:
    case DIMSE_C_MOVE_RSP:
    case DIMSE_N_EVENT_REPORT_RQ:
    case DIMSE_N_EVENT_REPORT_RSP:
    case DIMSE_N_GET_RQ:
    case DIMSE_N_GET_RSP:
    case DIMSE_N_SET_RQ:
    case DIMSE_N_SET_RSP:
    case DIMSE_N_ACTION_RQ:
    case DIMSE_N_ACTION_RSP:
    case DIMSE_N_CREATE_RQ:
    case DIMSE_N_CREATE_RSP:
    case DIMSE_N_DELETE_RQ:
    case DIMSE_N_DELETE_RSP:
        break;
    default:
        result = DIMSE_BADCOMMANDTYPE;
        break;
    }
    return result;
}

OFCondition receiveObjectIntoFile(T_ASC_Association *association,
                                  const InstanceReference &instance,
                                  T_ASC_PresentationContextID presentationContextId,
                                  int slice,
                                  const QString &path,
                                  const MethodController *controller)
{
    // WriteOnly truncates any existing file at path.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        // The rest of the data set is read anyway, so that the association
        // stays in step for the response.
        const OFCondition discarded = discardDataset(association, slice, controller);
        // If discarding fails as well, that condition wins over the generic error; for example, a
        // stop during the discard returns DIMSE_NODATAAVAILABLE.
        return discarded.good() ? outOfResources("can not create file") : discarded;
    }
    const OFCondition result =
        receiveObjectIntoDevice(association, instance, presentationContextId, slice, &file, controller);
    // The file is closed before it is removed. A failed removal is only logged, and the receive
    // result is still returned.
    file.close();
    if (result.bad() && !file.remove())
        Log::error(QString("failed to remove received file: %1").arg(path));
    return result;
}

// Writes a file meta header built from the instance, the accepted transfer syntax and the
// association, then copies the data set bytes as received in that syntax.
OFCondition receiveObjectIntoDevice(T_ASC_Association *association,
                                    const InstanceReference &instance,
                                    T_ASC_PresentationContextID presentationContextId,
                                    int slice,
                                    QIODevice *device,
                                    const MethodController *controller)
{
    if (!association || !device)
        return DIMSE_NULLKEY;
    T_ASC_PresentationContext context;
    OFCondition result = ASC_findAcceptedPresentationContext(association->params, presentationContextId, &context);
    // An unknown context returns here before any byte is written and before any PDV is read.
    if (result.bad())
        return result;

    DcmMetaInfo meta;
    const Uint8 version[] = {0x00, 0x01};
    const QByteArray sopClassUid = instance.sopClassUid.toLatin1();
    const QByteArray sopInstanceUid = instance.sopInstanceUid.toLatin1();
    // The group length starts at 0; computeGroupLengthAndPadding fills in the real value once
    // every other element has been inserted.
    bool built = meta.putAndInsertUint32(DCM_FileMetaInformationGroupLength, 0).good()
        && meta.putAndInsertUint8Array(DCM_FileMetaInformationVersion, version, 2).good()
        && meta.putAndInsertString(DCM_MediaStorageSOPClassUID, sopClassUid.constData()).good()
        && meta.putAndInsertString(DCM_MediaStorageSOPInstanceUID, sopInstanceUid.constData()).good()
        && meta.putAndInsertString(DCM_TransferSyntaxUID, context.acceptedTransferSyntax).good()
        && meta.putAndInsertString(DCM_ImplementationClassUID, implementationClassUid).good()
        && meta.putAndInsertString(DCM_ImplementationVersionName, implementationVersionName).good();
    // The peer's calling AE title becomes the source AE title only when it is non-empty.
    const char *callingAeTitle = association->params->DULparams.callingAPTitle;
    if (built && callingAeTitle && callingAeTitle[0] != '\0')
        built = meta.putAndInsertString(DCM_SourceApplicationEntityTitle, callingAeTitle).good();
    if (built) {
        result = meta.computeGroupLengthAndPadding(EGL_withGL, EPD_noChange, EXS_LittleEndianExplicit,
                                                   EET_ExplicitLength);
        if (result.bad())
            return result;
    }

    bool written = false;
    if (built) {
        // The meta header is always written as explicit VR little endian. The stream is flushed
        // before its state is checked, so buffered write errors count.
        DcmtkQIODeviceOutputStream stream(device);
        meta.transferInit();
        written = meta.write(stream, EXS_LittleEndianExplicit, EET_UndefinedLength, nullptr).good();
        meta.transferEnd();
        stream.flush();
        written = written && stream.good();
    }
    if (!written) {
        // A file without a complete meta header is of no use to anybody.
        const OFCondition discarded = discardDataset(association, slice, controller);
        return discarded.good() ? outOfResources("failed to write metaheader") : discarded;
    }
    return receiveDatasetIntoDevice(association, slice, device, controller);
}

// Writes each fragment's raw bytes in order until the last PDV. The transfer syntax is looked up
// only to confirm that the first PDV's context was accepted, and zero-length fragments write
// nothing.
OFCondition receiveDatasetIntoDevice(T_ASC_Association *association,
                                     int slice,
                                     QIODevice *device,
                                     const MethodController *controller)
{
    int presentationContext = -1;
    DUL_PDV pdv{};
    for (;;) {
        OFCondition result = readNextPdv(association, pdv, slice, controller);
        if (result.bad())
            return result;
        if (pdv.pdvType != DUL_DATASETPDV)
            return DIMSE_UNEXPECTEDPDVTYPE;
        if (presentationContext < 0) {
            E_TransferSyntax transferSyntax = EXS_Unknown;
            result = findTransferSyntax(association, pdv.presentationContextID, &transferSyntax);
            if (result.bad())
                return result;
            presentationContext = pdv.presentationContextID;
        } else if (presentationContext != pdv.presentationContextID) {
            return differentPresentationContexts("data set", presentationContext, pdv.presentationContextID);
        }
        if (pdv.fragmentLength % 2 != 0)
            return oddFragmentLength(pdv.fragmentLength);
        const qint64 length = static_cast<qint64>(pdv.fragmentLength);
        // On a failed write, the last PDV leaves nothing to discard; otherwise the rest of the
        // data set is read and dropped, and a failed discard's condition is returned instead.
        if (length > 0 && device->write(static_cast<const char *>(pdv.data), length) != length) {
            if (pdv.lastPDV)
                return outOfResources("DIMSE receiveDataSetInFile: Cannot write to file");
            const OFCondition discarded = discardDataset(association, slice, controller);
            return discarded.good() ? outOfResources("DIMSE receiveDataSetInFile: Cannot write to file") : discarded;
        }
        if (pdv.lastPDV)
            return EC_Normal;
    }
}

// Reads and drops data set PDVs up to the last one. It does not check their presentation context,
// and any command PDV gives DIMSE_UNEXPECTEDPDVTYPE.
OFCondition discardDataset(T_ASC_Association *association, int slice, const MethodController *controller)
{
    DUL_PDV pdv{};
    for (;;) {
        const OFCondition result = readNextPdv(association, pdv, slice, controller);
        if (result.bad())
            return result;
        if (pdv.pdvType != DUL_DATASETPDV)
            return DIMSE_UNEXPECTEDPDVTYPE;
        if (pdv.lastPDV)
            return EC_Normal;
    }
}

// Matches the condition that readNextPdv returns for a stopped wait, which noteCondition latches
// as the no-data flag.
bool isNoDataAvailable(const OFCondition &condition)
{
    return condition == DIMSE_NODATAAVAILABLE;
}

} // namespace Dicom
} // namespace Tessal
