/*
 * Stores waveform sample bytes in an existing item of the Waveform Sequence of a DCMTK file format
 * that the writer does not own. It also offers a tag writer over the same data set, through which
 * those items are built first.
 */
#include "Dicom/Dcmtk/DcmtkWaveformWriter.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>

namespace Tessal {
namespace Dicom {

// With a null file format no tag writer is made, so tagWriter() returns null and every
// writeWaveformData call fails.
DcmtkWaveformWriter::DcmtkWaveformWriter(DcmFileFormat *fileFormat, const QString &characterSet)
    : m_fileFormat(fileFormat)
    , m_tagWriter(fileFormat ? std::make_unique<DcmtkDicomTagWriter>(fileFormat->getDataset(), characterSet)
                             : nullptr)
{
}

DcmtkWaveformWriter::~DcmtkWaveformWriter() = default;

bool DcmtkWaveformWriter::writeWaveformData(int waveformIndex, const char *bytes, int byteCount)
{
    DcmDataset *dataset = m_fileFormat ? m_fileFormat->getDataset() : nullptr;
    // A negative count is refused, and so are null bytes with a positive count; null bytes with a
    // zero count pass.
    if (!dataset || byteCount < 0 || (!bytes && byteCount > 0))
        return false;
    DcmElement *element = nullptr;
    if (dataset->findAndGetElement(DCM_WaveformSequence, element, OFFalse).bad() || !element)
        return false;
    auto *sequence = dynamic_cast<DcmSequenceOfItems *>(element);
    // The item must already exist: with 2 items, index 2 fails, and nothing is appended.
    if (!sequence || waveformIndex < 0 || static_cast<unsigned long>(waveformIndex) >= sequence->card())
        return false;
    DcmItem *item = sequence->getItem(static_cast<unsigned long>(waveformIndex));
    // With replace set to OFTrue, any earlier WaveformData in the item is overwritten.
    return item
        && item->putAndInsertUint8Array(DCM_WaveformData, reinterpret_cast<const Uint8 *>(bytes), Uint32(byteCount),
                                        OFTrue)
               .good();
}

} // namespace Dicom
} // namespace Tessal
