/*
 * Pairs a SOP Instance UID with a frame number and hands validity, JSON form and text to the
 * shared indexed-uid helpers, with the number under the key "frame".
 */
#include "Json/DicomImageUid.h"

#include "Json/IndexedUid.h"

namespace Nimbra {

namespace {
const QString indexKey = QStringLiteral("frame");
}

DicomImageUid::DicomImageUid(const QString &uid, int frame)
    : m_uid(uid)
    , m_frame(frame)
{
}

bool DicomImageUid::isValid() const
{
    // Needs a non-empty uid and a frame of 0 or more, so the default frame -1 is invalid.
    return Json::isValidIndexedUid({m_uid, m_frame});
}

bool DicomImageUid::operator==(const DicomImageUid &other) const
{
    return m_uid == other.m_uid && m_frame == other.m_frame;
}

DicomImageUid DicomImageUid::fromJson(const QJsonObject &object)
{
    const Json::IndexedUid value = Json::readIndexedUid(object, indexKey);
    return DicomImageUid(value.uid, value.index);
}

QJsonObject DicomImageUid::toJson() const
{
    return Json::writeIndexedUid({m_uid, m_frame}, indexKey);
}

QString DicomImageUid::toString() const
{
    // For example, uid "1.2.3" with frame 0 gives "{1.2.3,0}".
    return Json::indexedUidText({m_uid, m_frame});
}

} // namespace Nimbra
