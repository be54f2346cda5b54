#pragma once

#include "Dicom/Dcmtk/DcmtkObjectContainer.h"
#include "Dicom/WriteableObjectContainer.h"

#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmdata/dctypes.h>

namespace Tessal {
namespace Dicom {

// A DICOM object held in memory: a new object being built, or the dataset of
// another container shared without a copy. Saved to disk by copyTo.
class DcmtkFileFormatContainer : public DcmtkObjectContainer, public WriteableObjectContainer
{
public:
    explicit DcmtkFileFormatContainer(const std::shared_ptr<DcmFileFormat> &fileFormat);
    // Opens the source and shares its dataset when it is a DCMTK container.
    explicit DcmtkFileFormatContainer(std::unique_ptr<ObjectContainer> source);
    ~DcmtkFileFormatContainer() override;

    int64_t size() const override { return -1; }
    // Shares the dataset; write options start at their defaults.
    std::unique_ptr<ObjectContainer> clone() const override;
    bool writeTo(QIODevice *target) const override;
    QString name() const override;
    bool copyTo(const QString &path) const override;

    std::shared_ptr<DicomTagWriter> tagWriter(const QString &characterSet) override;
    std::shared_ptr<DicomImageWriter> imageWriter() override;
    std::shared_ptr<DicomSegmentationWriter> segmentationWriter(const QString &characterSet) override;
    std::shared_ptr<PdfWriter> pdfWriter(const QString &characterSet) override;
    std::shared_ptr<RtStructureSetWriter> rtStructureSetWriter(const QString &characterSet) override;
    std::shared_ptr<SpatialRegistrationWriter> spatialRegistrationWriter(const QString &characterSet) override;
    std::shared_ptr<WaveformWriter> waveformWriter(const QString &characterSet) override;

    // Written in this syntax instead of the one the dataset was read in.
    void setTransferSyntax(E_TransferSyntax transferSyntax);
    void setWriteOptions(E_EncodingType encodingType, E_GrpLenEncoding groupLength, E_PaddingEncoding padding,
                         Uint32 padLength, Uint32 subPadLength, E_FileWriteMode writeMode);

protected:
    bool openImplementation(int flags) override;
    void closeImplementation() override;

private:
    DcmtkFileFormatContainer(const std::shared_ptr<DcmFileFormat> &fileFormat,
                             const std::shared_ptr<ObjectContainer> &source);

    std::shared_ptr<ObjectContainer> m_source;
    bool m_useOriginalTransferSyntax = true;
    E_TransferSyntax m_transferSyntax = EXS_LittleEndianExplicit;
    E_EncodingType m_encodingType = EET_ExplicitLength;
    E_GrpLenEncoding m_groupLength = EGL_recalcGL;
    E_PaddingEncoding m_padding = EPD_noChange;
    Uint32 m_padLength = 0;
    Uint32 m_subPadLength = 0;
    E_FileWriteMode m_writeMode = EWM_createNewMeta;
};

} // namespace Dicom
} // namespace Tessal
