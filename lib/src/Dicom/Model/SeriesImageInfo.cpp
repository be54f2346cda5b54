/*
 * Reads the frame of reference UID, image metadata and display windows that a series shares, from
 * either a tag reader or a tag hierarchy, through one template. check decides whether new values
 * differ within the same frame of reference.
 */
#include "Dicom/Model/SeriesImageInfo.h"

#include "Dicom/DicomLog.h"
#include "Dicom/DicomTagReader.h"
#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"
#include "Dicom/Image/DicomImageMetaDataReader.h"
#include "Dicom/Image/DicomImageReader.h"

namespace Tessal {
namespace Dicom {

namespace {

const TagKey frameOfReferenceUidKey(0x0020, 0x0052);

template <typename Source>
SeriesImageInfo readFrom(const Source &source)
{
    SeriesImageInfo info;
    info.frameOfReferenceUid = DicomImageMetaDataReader::readText(source, frameOfReferenceUidKey, -1).trimmed();
    // Metadata is read only when the pixel format is usable; otherwise the default zero-size
    // metadata stays.
    if (DicomImageMetaDataReader::readPixelFormat(source).isUsable())
        info.metaData = DicomImageMetaDataReader::readImageMetaData(source, -1);
    info.windows = DicomImageReader::readWindows(source, -1);
    return info;
}

} // namespace

SeriesImageInfo SeriesImageInfo::read(const DicomTagReader &source)
{
    return readFrom(source);
}

SeriesImageInfo SeriesImageInfo::read(const TagsHierarchy &source)
{
    return readFrom(source);
}

bool SeriesImageInfo::check(const SeriesImageInfo &newInfo) const
{
    if (frameOfReferenceUid.isEmpty())
        return true;
    if (frameOfReferenceUid != newInfo.frameOfReferenceUid) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("different frame of reference Uid: %1 instead of %2")
                     .arg(newInfo.frameOfReferenceUid, frameOfReferenceUid));
        return false;
    }
    // With matching frame UIDs, true means the metadata or the windows changed.
    return metaData != newInfo.metaData || windows != newInfo.windows;
}

} // namespace Dicom
} // namespace Tessal
