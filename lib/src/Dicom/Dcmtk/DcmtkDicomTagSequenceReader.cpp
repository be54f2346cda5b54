/*
 * Hands out readers for the items of one DCMTK sequence, each sharing this reader's character set
 * converter. The last item handed out and its index are cached, so asking for the same index
 * again, or the next one, avoids an indexed lookup in the sequence.
 */
#include "Dicom/Dcmtk/DcmtkDicomTagSequenceReader.h"

#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

namespace Tessal {
namespace Dicom {

DcmtkDicomTagSequenceReader::DcmtkDicomTagSequenceReader(DcmSequenceOfItems *sequence,
                                                         const DcmtkCharacterSetConverter &converter)
    : m_sequence(sequence)
    , m_converter(converter)
{
}

unsigned DcmtkDicomTagSequenceReader::itemCount() const
{
    return m_sequence ? unsigned(m_sequence->card()) : 0;
}

std::shared_ptr<DicomTagReader> DcmtkDicomTagSequenceReader::item(unsigned index)
{
    DcmItem *item = nullptr;
    if (m_sequence && index < m_sequence->card()) {
        // Same index reuses the cached item, the next index steps one sibling forward, and
        // anything else falls back to an indexed lookup.
        if (m_currentItem && long(index) == m_currentIndex)
            item = m_currentItem;
        else if (m_currentItem && long(index) == m_currentIndex + 1)
            item = static_cast<DcmItem *>(m_sequence->nextInContainer(m_currentItem));
        else
            item = m_sequence->getItem(index);
    }
    if (item) {
        m_currentItem = item;
        m_currentIndex = long(index);
    }
    // An index past the end, or a null sequence, yields a reader over a null item and leaves the
    // cache untouched.
    return std::make_shared<DcmtkDicomTagReader>(item, m_converter);
}

} // namespace Dicom
} // namespace Tessal
