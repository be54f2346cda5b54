#pragma once

#include "Dicom/Dcmtk/DcmtkCharacterSetConverter.h"
#include "Dicom/DicomTagReader.h"

class DcmItem;
class DcmSequenceOfItems;

namespace Tessal {
namespace Dicom {

// Reads the items of one DCMTK sequence, remembering the last item handed
// out so that walking forward costs one step per item.
class DcmtkDicomTagSequenceReader : public DicomTagSequenceReader
{
public:
    DcmtkDicomTagSequenceReader(DcmSequenceOfItems *sequence, const DcmtkCharacterSetConverter &converter);

    unsigned itemCount() const override;
    std::shared_ptr<DicomTagReader> item(unsigned index) override;

private:
    DcmSequenceOfItems *m_sequence = nullptr;
    DcmtkCharacterSetConverter m_converter;
    DcmItem *m_currentItem = nullptr;
    long m_currentIndex = -1;
};

} // namespace Dicom
} // namespace Tessal
