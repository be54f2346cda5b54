/*
 * Builds hand-made DICOM tag sets for tests. entry() wraps a group, element, value and VR into one
 * tag entry. imageTags() puts the transfer syntax into the meta header, and the SOP instance UID
 * and the pixel-description tags of a small 8-bit image into the dataset.
 */
#pragma once

#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"
#include "Dicom/Tags/TagValue.h"

// One tag of a hand-made dataset.
inline Tessal::Dicom::TagEntry entry(quint16 group, quint16 element, const QVariant &value, Tessal::Dicom::Vr vr)
{
    return Tessal::Dicom::TagEntry(Tessal::Dicom::TagKey(group, element), value, vr);
}

// An 8-bit 4x4 image in the given transfer syntax.
inline Tessal::Dicom::ObjectTags imageTags(const QString &uid, const QString &transferSyntax)
{
    using namespace Tessal::Dicom;
    ObjectTags tags;
    tags.metaHeader = {entry(0x0002, 0x0010, transferSyntax, UI)};
    tags.dataset = {entry(0x0008, 0x0018, uid, UI),           entry(0x0028, 0x0002, 1, US),
                    entry(0x0028, 0x0004, QString("MONOCHROME2"), CS), entry(0x0028, 0x0010, 4, US),
                    entry(0x0028, 0x0011, 4, US),             entry(0x0028, 0x0100, 8, US),
                    entry(0x0028, 0x0101, 8, US),             entry(0x0028, 0x0102, 7, US),
                    entry(0x0028, 0x0103, 0, US)};
    return tags;
}
