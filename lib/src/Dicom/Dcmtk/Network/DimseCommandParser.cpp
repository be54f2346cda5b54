/*
 * Turns a received DIMSE command set into DCMTK's T_DIMSE_Message. parseDimseCommand clears the
 * message and reads the Command Field. For the request and response of C-STORE, C-ECHO, C-FIND,
 * C-GET and C-MOVE, and for the C-CANCEL request, it fills the matching union member through a
 * CommandReader. The reader records a missing mandatory element in a failed flag instead of
 * stopping, so one parse reads every field and reports a single failure at the end. An optional
 * element sets its bit in opts only when it is present. Any other command field passes with only
 * CommandField set.
 */
#include "Dicom/Dcmtk/Network/DimseCommandParser.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmnet/cond.h>

#include <cstring>

namespace Tessal {
namespace Dicom {

namespace {

// The Command Data Set Type value that dataSetType maps to DIMSE_DATASET_NULL; any other value
// counts as present.
const Uint16 noDataSet = 0x0101;

// Reads typed elements from one command set. A missing mandatory element turns into a failure that
// stays set.
class CommandReader
{
public:
    explicit CommandReader(DcmDataset *commandSet)
        : m_commandSet(commandSet)
    {
    }

    bool failed() const { return m_failed; }

    // A missing or unreadable element yields 0 and sets the failed flag; the caller checks
    // failed() once at the end.
    DIC_US required(const DcmTagKey &key)
    {
        Uint16 value = 0;
        if (m_commandSet->findAndGetUint16(key, value).bad())
            m_failed = true;
        return value;
    }

    // When the element is absent the target keeps its earlier value, which is 0 after the message
    // is cleared.
    bool optional(const DcmTagKey &key, DIC_US &value)
    {
        Uint16 read = 0;
        if (m_commandSet->findAndGetUint16(key, read).bad())
            return false;
        value = read;
        return true;
    }

    template <size_t N>
    void requiredText(const DcmTagKey &key, char (&target)[N])
    {
        if (!optionalText(key, target))
            m_failed = true;
    }

    // Copies at most N - 1 characters and always terminates; with N = 65, up to 64 characters are
    // kept and any longer value is cut.
    template <size_t N>
    bool optionalText(const DcmTagKey &key, char (&target)[N])
    {
        const char *value = nullptr;
        if (m_commandSet->findAndGetString(key, value).bad())
            return false;
        std::memset(target, 0, N);
        if (value)
            std::strncpy(target, value, N - 1);
        // Values arrive padded to an even length.
        size_t length = std::strlen(target);
        // "1.2.3 " ends up as "1.2.3"; trailing NUL characters are removed the same way.
        while (length > 0 && (target[length - 1] == ' ' || target[length - 1] == '\0'))
            target[--length] = '\0';
        return true;
    }

    T_DIMSE_DataSetType dataSetType()
    {
        // A missing element reads as 0 and so counts as present here, but it marks the parse as
        // failed.
        return required(DCM_CommandDataSetType) == noDataSet ? DIMSE_DATASET_NULL : DIMSE_DATASET_PRESENT;
    }

    T_DIMSE_Priority priority() { return static_cast<T_DIMSE_Priority>(required(DCM_Priority)); }

private:
    DcmDataset *m_commandSet;
    bool m_failed = false;
};

// Sets each count, and its bit in opts, only when that count is present. C-GET and C-MOVE use
// different bits, so the bits are passed in.
template <typename Response>
void readSubOperationCounts(CommandReader &reader, Response &response, unsigned remaining, unsigned completed,
                            unsigned failed, unsigned warning)
{
    if (reader.optional(DCM_NumberOfRemainingSuboperations, response.NumberOfRemainingSubOperations))
        response.opts |= remaining;
    if (reader.optional(DCM_NumberOfCompletedSuboperations, response.NumberOfCompletedSubOperations))
        response.opts |= completed;
    if (reader.optional(DCM_NumberOfFailedSuboperations, response.NumberOfFailedSubOperations))
        response.opts |= failed;
    if (reader.optional(DCM_NumberOfWarningSuboperations, response.NumberOfWarningSubOperations))
        response.opts |= warning;
}

} // namespace

OFCondition parseDimseCommand(DcmDataset *commandSet, T_DIMSE_Message *message)
{
    // Null input is reported before anything is touched.
    if (!commandSet || !message)
        return DIMSE_NULLKEY;
    // Clearing first leaves every absent field 0 and every opts bitmask empty.
    std::memset(static_cast<void *>(message), 0, sizeof(*message));
    CommandReader reader(commandSet);
    const DIC_US commandField = reader.required(DCM_CommandField);
    // Without a command field the message type is unknown, so parsing stops here.
    if (reader.failed())
        return makeDcmnetCondition(DIMSEC_PARSEFAILED, OF_error, "DIMSE: Command Field missing");
    message->CommandField = static_cast<T_DIMSE_Command>(commandField);

    switch (commandField) {
    case DIMSE_C_STORE_RQ: {
        T_DIMSE_C_StoreRQ &rq = message->msg.CStoreRQ;
        rq.MessageID = reader.required(DCM_MessageID);
        // The SOP class and instance UIDs are mandatory for a C-STORE request; the move
        // originator's title and message ID are optional.
        reader.requiredText(DCM_AffectedSOPClassUID, rq.AffectedSOPClassUID);
        rq.Priority = reader.priority();
        rq.DataSetType = reader.dataSetType();
        reader.requiredText(DCM_AffectedSOPInstanceUID, rq.AffectedSOPInstanceUID);
        if (reader.optionalText(DCM_MoveOriginatorApplicationEntityTitle, rq.MoveOriginatorApplicationEntityTitle))
            rq.opts |= O_STORE_MOVEORIGINATORAETITLE;
        if (reader.optional(DCM_MoveOriginatorMessageID, rq.MoveOriginatorID))
            rq.opts |= O_STORE_MOVEORIGINATORID;
        break;
    }
    case DIMSE_C_STORE_RSP: {
        T_DIMSE_C_StoreRSP &rsp = message->msg.CStoreRSP;
        rsp.MessageIDBeingRespondedTo = reader.required(DCM_MessageIDBeingRespondedTo);
        rsp.DataSetType = reader.dataSetType();
        rsp.DimseStatus = reader.required(DCM_Status);
        if (reader.optionalText(DCM_AffectedSOPClassUID, rsp.AffectedSOPClassUID))
            rsp.opts |= O_STORE_AFFECTEDSOPCLASSUID;
        if (reader.optionalText(DCM_AffectedSOPInstanceUID, rsp.AffectedSOPInstanceUID))
            rsp.opts |= O_STORE_AFFECTEDSOPINSTANCEUID;
        break;
    }
    case DIMSE_C_ECHO_RQ: {
        T_DIMSE_C_EchoRQ &rq = message->msg.CEchoRQ;
        rq.MessageID = reader.required(DCM_MessageID);
        reader.requiredText(DCM_AffectedSOPClassUID, rq.AffectedSOPClassUID);
        rq.DataSetType = reader.dataSetType();
        break;
    }
    case DIMSE_C_ECHO_RSP: {
        T_DIMSE_C_EchoRSP &rsp = message->msg.CEchoRSP;
        rsp.MessageIDBeingRespondedTo = reader.required(DCM_MessageIDBeingRespondedTo);
        rsp.DataSetType = reader.dataSetType();
        rsp.DimseStatus = reader.required(DCM_Status);
        if (reader.optionalText(DCM_AffectedSOPClassUID, rsp.AffectedSOPClassUID))
            rsp.opts |= O_ECHO_AFFECTEDSOPCLASSUID;
        break;
    }
    case DIMSE_C_FIND_RQ: {
        T_DIMSE_C_FindRQ &rq = message->msg.CFindRQ;
        rq.MessageID = reader.required(DCM_MessageID);
        reader.requiredText(DCM_AffectedSOPClassUID, rq.AffectedSOPClassUID);
        rq.Priority = reader.priority();
        rq.DataSetType = reader.dataSetType();
        break;
    }
    case DIMSE_C_FIND_RSP: {
        T_DIMSE_C_FindRSP &rsp = message->msg.CFindRSP;
        rsp.MessageIDBeingRespondedTo = reader.required(DCM_MessageIDBeingRespondedTo);
        rsp.DataSetType = reader.dataSetType();
        rsp.DimseStatus = reader.required(DCM_Status);
        if (reader.optionalText(DCM_AffectedSOPClassUID, rsp.AffectedSOPClassUID))
            rsp.opts |= O_FIND_AFFECTEDSOPCLASSUID;
        break;
    }
    case DIMSE_C_GET_RQ: {
        T_DIMSE_C_GetRQ &rq = message->msg.CGetRQ;
        rq.MessageID = reader.required(DCM_MessageID);
        reader.requiredText(DCM_AffectedSOPClassUID, rq.AffectedSOPClassUID);
        rq.Priority = reader.priority();
        rq.DataSetType = reader.dataSetType();
        break;
    }
    case DIMSE_C_GET_RSP: {
        T_DIMSE_C_GetRSP &rsp = message->msg.CGetRSP;
        rsp.MessageIDBeingRespondedTo = reader.required(DCM_MessageIDBeingRespondedTo);
        rsp.DataSetType = reader.dataSetType();
        rsp.DimseStatus = reader.required(DCM_Status);
        if (reader.optionalText(DCM_AffectedSOPClassUID, rsp.AffectedSOPClassUID))
            rsp.opts |= O_GET_AFFECTEDSOPCLASSUID;
        readSubOperationCounts(reader, rsp, O_GET_NUMBEROFREMAININGSUBOPERATIONS, O_GET_NUMBEROFCOMPLETEDSUBOPERATIONS,
                               O_GET_NUMBEROFFAILEDSUBOPERATIONS, O_GET_NUMBEROFWARNINGSUBOPERATIONS);
        break;
    }
    case DIMSE_C_MOVE_RQ: {
        T_DIMSE_C_MoveRQ &rq = message->msg.CMoveRQ;
        rq.MessageID = reader.required(DCM_MessageID);
        reader.requiredText(DCM_AffectedSOPClassUID, rq.AffectedSOPClassUID);
        rq.Priority = reader.priority();
        rq.DataSetType = reader.dataSetType();
        // The move destination is mandatory for a C-MOVE request.
        reader.requiredText(DCM_MoveDestination, rq.MoveDestination);
        break;
    }
    case DIMSE_C_MOVE_RSP: {
        T_DIMSE_C_MoveRSP &rsp = message->msg.CMoveRSP;
        rsp.MessageIDBeingRespondedTo = reader.required(DCM_MessageIDBeingRespondedTo);
        rsp.DataSetType = reader.dataSetType();
        rsp.DimseStatus = reader.required(DCM_Status);
        if (reader.optionalText(DCM_AffectedSOPClassUID, rsp.AffectedSOPClassUID))
            rsp.opts |= O_MOVE_AFFECTEDSOPCLASSUID;
        readSubOperationCounts(reader, rsp, O_MOVE_NUMBEROFREMAININGSUBOPERATIONS,
                               O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS, O_MOVE_NUMBEROFFAILEDSUBOPERATIONS,
                               O_MOVE_NUMBEROFWARNINGSUBOPERATIONS);
        break;
    }
    case DIMSE_C_CANCEL_RQ: {
        T_DIMSE_C_CancelRQ &rq = message->msg.CCancelRQ;
        rq.MessageIDBeingRespondedTo = reader.required(DCM_MessageIDBeingRespondedTo);
        rq.DataSetType = reader.dataSetType();
        break;
    }
    default:
        // Commands not listed, such as the N-services, pass with only CommandField filled.
        break;
    }
    // One check covers every mandatory element read above.
    if (reader.failed())
        return makeDcmnetCondition(DIMSEC_PARSEFAILED, OF_error, "DIMSE: Command set lacks a mandatory element");
    return EC_Normal;
}

} // namespace Dicom
} // namespace Tessal
