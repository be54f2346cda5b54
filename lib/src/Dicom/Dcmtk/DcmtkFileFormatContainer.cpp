/*
 * Wraps a DCMTK file format held in memory as an object container, either given directly or
 * borrowed from another container that is opened on construction. Every writer it hands out works
 * on that same file format, so writes through any of them change the one shared dataset. Write
 * options and the transfer syntax are stored here and used only when copyTo saves the dataset to a
 * file. Without a file format, opening, creating writers and saving all fail.
 */
#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"

#include "Dicom/Dcmtk/DcmtkDicomSegmentationWriter.h"
#include "Dicom/Dcmtk/DcmtkDicomTagWriter.h"
#include "Dicom/Dcmtk/DcmtkImageWriter.h"
#include "Dicom/Dcmtk/DcmtkPdfWriter.h"
#include "Dicom/Dcmtk/DcmtkWaveformWriter.h"
#include "Dicom/Model/RtStructureSet/RtStructureSetWriter.h"
#include "Dicom/Model/SpatialRegistration/SpatialRegistrationWriter.h"
#include "Dicom/DicomLog.h"

#include <QFile>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace Tessal {
namespace Dicom {

DcmtkFileFormatContainer::DcmtkFileFormatContainer(const std::shared_ptr<DcmFileFormat> &fileFormat)
    : DcmtkObjectContainer(fileFormat)
{
}

// The source is kept so that whatever it holds stays alive as long as this container.
DcmtkFileFormatContainer::DcmtkFileFormatContainer(const std::shared_ptr<DcmFileFormat> &fileFormat,
                                                   const std::shared_ptr<ObjectContainer> &source)
    : DcmtkObjectContainer(fileFormat)
    , m_source(source)
{
}

DcmtkFileFormatContainer::DcmtkFileFormatContainer(std::unique_ptr<ObjectContainer> source)
    : m_source(std::move(source))
{
    if (!m_source)
        return;
    // A source that fails to open leaves this container without a dataset.
    m_source->open(0);
    // Only a DCMTK container can supply a file format; any other source leaves this container
    // without a dataset.
    if (auto *dcmtk = dynamic_cast<DcmtkObjectContainer *>(m_source.get()))
        m_fileFormat = dcmtk->fileFormat();
}

DcmtkFileFormatContainer::~DcmtkFileFormatContainer()
{
    // The file format is released before the source it may have come from.
    m_fileFormat.reset();
    m_source.reset();
}

std::unique_ptr<ObjectContainer> DcmtkFileFormatContainer::clone() const
{
    // The copy shares the same file format and source, so changes through either are visible to
    // both.
    return std::unique_ptr<ObjectContainer>(new DcmtkFileFormatContainer(m_fileFormat, m_source));
}

// Writing to a device is not supported for the in-memory form; copyTo saves to a path instead.
bool DcmtkFileFormatContainer::writeTo(QIODevice *) const
{
    return false;
}

QString DcmtkFileFormatContainer::name() const
{
    return QStringLiteral("in memory dicom object representation");
}

bool DcmtkFileFormatContainer::openImplementation(int)
{
    // Opening succeeds exactly when a file format is present.
    return bool(m_fileFormat);
}

void DcmtkFileFormatContainer::closeImplementation()
{
}

std::shared_ptr<DicomTagWriter> DcmtkFileFormatContainer::tagWriter(const QString &characterSet)
{
    if (!m_fileFormat)
        return nullptr;
    // Writes go straight into the shared dataset; the writer does not own it.
    return std::make_shared<DcmtkDicomTagWriter>(m_fileFormat->getDataset(), characterSet);
}

std::shared_ptr<DicomImageWriter> DcmtkFileFormatContainer::imageWriter()
{
    if (!m_fileFormat)
        return nullptr;
    return std::make_shared<DcmtkImageWriter>(m_fileFormat->getDataset());
}

std::shared_ptr<DicomSegmentationWriter> DcmtkFileFormatContainer::segmentationWriter(const QString &characterSet)
{
    if (!m_fileFormat)
        return nullptr;
    return std::make_shared<DcmtkDicomSegmentationWriter>(m_fileFormat->getDataset(), characterSet);
}

std::shared_ptr<PdfWriter> DcmtkFileFormatContainer::pdfWriter(const QString &characterSet)
{
    if (!m_fileFormat)
        return nullptr;
    // The PDF and waveform writers get the whole file format instead of only the dataset.
    return std::make_shared<DcmtkPdfWriter>(m_fileFormat.get(), characterSet);
}

std::shared_ptr<RtStructureSetWriter> DcmtkFileFormatContainer::rtStructureSetWriter(const QString &characterSet)
{
    if (!m_fileFormat)
        return nullptr;
    // Built on a tag writer over the same dataset with the given character set.
    return std::make_shared<RtStructureSetWriter>(tagWriter(characterSet));
}

std::shared_ptr<SpatialRegistrationWriter>
DcmtkFileFormatContainer::spatialRegistrationWriter(const QString &characterSet)
{
    if (!m_fileFormat)
        return nullptr;
    return std::make_shared<SpatialRegistrationWriter>(tagWriter(characterSet));
}

std::shared_ptr<WaveformWriter> DcmtkFileFormatContainer::waveformWriter(const QString &characterSet)
{
    if (!m_fileFormat)
        return nullptr;
    return std::make_shared<DcmtkWaveformWriter>(m_fileFormat.get(), characterSet);
}

void DcmtkFileFormatContainer::setTransferSyntax(E_TransferSyntax transferSyntax)
{
    m_transferSyntax = transferSyntax;
    // An explicit transfer syntax replaces the dataset's original one when saving.
    m_useOriginalTransferSyntax = false;
}

void DcmtkFileFormatContainer::setWriteOptions(E_EncodingType encodingType, E_GrpLenEncoding groupLength,
                                               E_PaddingEncoding padding, Uint32 padLength, Uint32 subPadLength,
                                               E_FileWriteMode writeMode)
{
    // Stored as given and passed unchanged to saveFile by copyTo.
    m_encodingType = encodingType;
    m_groupLength = groupLength;
    m_padding = padding;
    m_padLength = padLength;
    m_subPadLength = subPadLength;
    m_writeMode = writeMode;
}

bool DcmtkFileFormatContainer::copyTo(const QString &path) const
{
    if (!m_fileFormat)
        return false;
    E_TransferSyntax transferSyntax = m_transferSyntax;
    // The original transfer syntax is used only when allowed and known; otherwise the stored one
    // is.
    if (m_useOriginalTransferSyntax && m_fileFormat->getDataset()->getOriginalXfer() != EXS_Unknown)
        transferSyntax = m_fileFormat->getDataset()->getOriginalXfer();
    // Recorded before saving, so that a failure removes only a file this call created and leaves
    // an earlier file in place.
    const bool existed = QFile::exists(path);
    const QByteArray fileName = path.toUtf8();
    const OFCondition status = m_fileFormat->saveFile(OFFilename(fileName.constData()), transferSyntax, m_encodingType,
                                                      m_groupLength, m_padding, m_padLength, m_subPadLength,
                                                      m_writeMode);
    // The toolkit status is kept whether saving succeeds or fails.
    m_status = status;
    if (status.good())
        return true;
    // A partly written file is worse than none.
    if (!existed)
        QFile::remove(path);
    logError(__FILE__, __LINE__, QStringLiteral("Failed to save file: %1").arg(path));
    return false;
}

} // namespace Dicom
} // namespace Tessal
