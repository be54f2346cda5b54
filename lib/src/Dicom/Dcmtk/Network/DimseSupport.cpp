#include "Dicom/Dcmtk/Network/DimseSupport.h"

#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"
#include "Dicom/DicomTagWriter.h"

#include <QFile>

#include <cstring>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmnet/cond.h>

namespace Tessal {
namespace Dicom {

namespace {

// Long values stay on disk while the identifying tags are read back.
const Uint32 checkReadLength = 256;

// What of a received file is parsed first: the SOP UIDs sit early in group 8,
// and the cost of the parse grows with every element read.
const qint64 headSize = 1024;

// The SOP UIDs from the head of the file alone; false when the head does not
// hold both whole, and the file is to be read in full. A stream left without
// data only asks for more, where a stop tag would log a warning per object.
bool readHeadUids(const QString &path, OFString &sopInstanceUid, OFString &sopClassUid)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(headSize);
    if (head.isEmpty())
        return false;
    DcmInputBufferStream stream;
    stream.setBuffer(head.constData(), offile_off_t(head.size()));
    if (file.atEnd())
        stream.setEos();
    DcmFileFormat format;
    format.transferInit();
    const OFCondition read = format.read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    // Read in full, or cut off at a later element: the elements are sorted
    // by tag, not by their place in the file, so each is asked whether it
    // was read to its end (before transferEnd forgets it).
    bool whole = read.good() || read == EC_StreamNotifyClient;
    for (const DcmTagKey &key : {DCM_SOPInstanceUID, DCM_SOPClassUID}) {
        DcmElement *element = nullptr;
        whole = whole && format.getDataset()->findAndGetElement(key, element).good()
            && element->transferState() == ERW_ready;
    }
    format.transferEnd();
    return whole && format.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sopInstanceUid).good()
        && format.getDataset()->findAndGetOFString(DCM_SOPClassUID, sopClassUid).good();
}

} // namespace

QString conditionText(const OFCondition &condition)
{
    return QString::fromLocal8Bit(condition.text());
}

QString hexStatus(int status)
{
    return QStringLiteral("%1").arg(status, 4, 16, QLatin1Char('0'));
}

QString dumpMessage(T_DIMSE_Message &message,
                    DIMSE_direction direction,
                    DcmItem *dataset,
                    T_ASC_PresentationContextID presentationContextId)
{
    OFString text;
    DIMSE_dumpMessage(text, message, direction, dataset, presentationContextId);
    return QString::fromLocal8Bit(text.c_str());
}

OFCondition unexpectedResponse(const QString &text)
{
    return makeDcmnetCondition(DIMSEC_UNEXPECTEDRESPONSE, OF_error, text.toLatin1().constData());
}

OFCondition sendStoreResponse(T_ASC_Association *association,
                              T_ASC_PresentationContextID presentationContextId,
                              T_DIMSE_C_StoreRQ &request,
                              Uint16 status)
{
    T_DIMSE_C_StoreRSP response;
    std::memset(static_cast<void *>(&response), 0, sizeof(response));
    response.MessageIDBeingRespondedTo = request.MessageID;
    response.DataSetType = DIMSE_DATASET_NULL;
    response.DimseStatus = status;
    // Both are DIC_UI, terminated within their size.
    std::memcpy(response.AffectedSOPClassUID, request.AffectedSOPClassUID, sizeof(response.AffectedSOPClassUID));
    std::memcpy(response.AffectedSOPInstanceUID, request.AffectedSOPInstanceUID,
                sizeof(response.AffectedSOPInstanceUID));
    response.opts = O_STORE_AFFECTEDSOPCLASSUID | O_STORE_AFFECTEDSOPINSTANCEUID;
    if (request.opts & O_STORE_RQ_BLANK_PADDING)
        response.opts |= O_STORE_RSP_BLANK_PADDING;
    if (dcmPeerRequiresExactUIDCopy.get())
        response.opts |= O_STORE_PEER_REQUIRES_EXACT_UID_COPY;
    return DIMSE_sendStoreResponse(association, presentationContextId, &request, &response, nullptr);
}

bool storedObjectMatches(const QString &path, const InstanceReference &reference)
{
    OFString sopInstanceUid;
    OFString sopClassUid;
    if (!readHeadUids(path, sopInstanceUid, sopClassUid)) {
        DcmFileFormat file;
        // Named as QFile named it when the object was written.
        const QByteArray fileName = QFile::encodeName(path);
        if (file.loadFile(OFFilename(fileName.constData()), EXS_Unknown, EGL_noChange, checkReadLength).bad())
            return false;
        file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sopInstanceUid);
        file.getDataset()->findAndGetOFString(DCM_SOPClassUID, sopClassUid);
    }
    return reference.sopInstanceUid == QLatin1String(sopInstanceUid.c_str())
        && reference.sopClassUid == QLatin1String(sopClassUid.c_str());
}

std::unique_ptr<DcmtkFileFormatContainer> retrieveIdentifier(const QString &characterSet, const RetrieveKeys &keys)
{
    auto identifier = std::make_unique<DcmtkFileFormatContainer>(std::make_shared<DcmFileFormat>());
    const std::shared_ptr<DicomTagWriter> writer = identifier->tagWriter(characterSet);
    writer->writeTag(TagEntry(TagKey(0x0008, 0x0052), keys.level, UN, -1));
    writer->writeTag(TagEntry(TagKey(0x0020, 0x000D), keys.studyInstanceUid, UN, -1));
    writer->writeTag(TagEntry(TagKey(0x0020, 0x000E), keys.seriesInstanceUid, UN, -1));
    if (keys.level == QLatin1String("IMAGE"))
        writer->writeTag(TagEntry(TagKey(0x0008, 0x0018), keys.sopInstanceUids.join(QLatin1Char('\\')), UN, -1));
    return identifier;
}

} // namespace Dicom
} // namespace Tessal
