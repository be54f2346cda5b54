#include "Dicom/Dcmtk/DcmtkWaveformReader.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>

namespace Tessal {
namespace Dicom {

bool DcmtkWaveformReader::readWaveform(int groupIndex, const WaveformMetaData &group, void *destination) const
{
    if (!group.isValid() || !destination)
        return false;
    const int64_t byteSize = group.byteSize();
    DcmDataset *dataset = m_fileFormat ? m_fileFormat->getDataset() : nullptr;
    if (byteSize <= 0 || byteSize > int64_t(UINT32_MAX) || !dataset)
        return false;
    DcmElement *element = nullptr;
    if (dataset->findAndGetElement(DCM_WaveformSequence, element, OFFalse).bad() || !element)
        return false;
    auto *sequence = dynamic_cast<DcmSequenceOfItems *>(element);
    if (!sequence || groupIndex < 0 || static_cast<unsigned long>(groupIndex) >= sequence->card())
        return false;
    DcmItem *item = sequence->getItem(static_cast<unsigned long>(groupIndex));
    DcmElement *data = nullptr;
    if (!item || item->findAndGetElement(DCM_WaveformData, data, OFFalse).bad() || !data)
        return false;
    // A file that holds fewer bytes than its group description claims is refused.
    if (int64_t(data->getLength()) < byteSize)
        return false;
    // The toolkit swaps OW words from a big-endian file into the machine's order.
    return data->getPartialValue(destination, 0, Uint32(byteSize), nullptr, gLocalByteOrder).good();
}

} // namespace Dicom
} // namespace Tessal
