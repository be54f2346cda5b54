#pragma once

#include "Dicom/Tags/TagValue.h"

// One tag of a hand-made dataset.
inline Tessal::Dicom::TagEntry entry(quint16 group, quint16 element, const QVariant &value, Tessal::Dicom::Vr vr)
{
    return Tessal::Dicom::TagEntry(Tessal::Dicom::TagKey(group, element), value, vr);
}
