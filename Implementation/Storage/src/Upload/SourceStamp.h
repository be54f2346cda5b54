#pragma once

#include <QString>
#include <QStringList>

namespace Tessal::Dicom {
class ObjectContainer;
}

namespace Nimbra::Storage {

// What the render role keys its cached images, waveforms and volumes by: a
// digest of who owns the bytes and which stored bytes they are. Two owners of
// one UID, or a re-import of corrected pixels, never meet each other's cache.
namespace SourceStamp {

// The identity and content stamp of the file holding the container's object
// (device, inode, size, modification and change times, path); empty when the
// object lives in no file, which leaves its bytes unshared.
QString ofFile(const Tessal::Dicom::ObjectContainer &container);
// The digest of the owner and the parts as lower-case hex; empty when the
// owner or any part is empty.
QString digest(const QString &owner, const QStringList &parts);

} // namespace SourceStamp

} // namespace Nimbra::Storage
