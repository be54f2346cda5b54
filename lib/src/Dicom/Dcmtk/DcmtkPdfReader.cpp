/*
 * Reads the encapsulated document element of a DCMTK dataset, looking only at the top level.
 */
#include "Dicom/Dcmtk/DcmtkPdfReader.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace Tessal {
namespace Dicom {

namespace {

DcmElement *documentElement(DcmFileFormat *fileFormat)
{
    DcmDataset *dataset = fileFormat ? fileFormat->getDataset() : nullptr;
    DcmElement *element = nullptr;
    // OFFalse keeps the search out of sequences. A null file format or a missing element gives
    // null.
    if (!dataset || dataset->findAndGetElement(DCM_EncapsulatedDocument, element, OFFalse).bad())
        return nullptr;
    return element;
}

} // namespace

uint32_t DcmtkPdfReader::documentSize() const
{
    DcmElement *element = documentElement(m_fileFormat);
    // Zero both for a missing document and for an empty one.
    return element ? element->getLength() : 0;
}

bool DcmtkPdfReader::readDocument(void *destination) const
{
    DcmElement *element = documentElement(m_fileFormat);
    if (!element || !destination)
        return false;
    const Uint32 length = element->getLength();
    // destination must hold documentSize bytes. An empty document succeeds without reading;
    // otherwise getPartialValue copies the whole value from offset 0.
    return length == 0 || element->getPartialValue(destination, 0, length).good();
}

} // namespace Dicom
} // namespace Tessal
