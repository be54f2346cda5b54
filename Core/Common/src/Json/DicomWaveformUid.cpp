/*
 * Pairs a SOP Instance UID with a waveform number and hands validity, JSON form and text to the
 * shared indexed-uid helpers, with the number under the key "number".
 */
#include "Json/DicomWaveformUid.h"

#include "Json/IndexedUid.h"

namespace Nimbra {

namespace {
const QString indexKey = QStringLiteral("number");
}

DicomWaveformUid::DicomWaveformUid(const QString &uid, int number)
    : m_uid(uid)
    , m_number(number)
{
}

bool DicomWaveformUid::isValid() const
{
    // Needs a non-empty uid and a number of 0 or more, so the default number -1 is invalid.
    return Json::isValidIndexedUid({m_uid, m_number});
}

bool DicomWaveformUid::operator==(const DicomWaveformUid &other) const
{
    return m_uid == other.m_uid && m_number == other.m_number;
}

DicomWaveformUid DicomWaveformUid::fromJson(const QJsonObject &object)
{
    const Json::IndexedUid value = Json::readIndexedUid(object, indexKey);
    return DicomWaveformUid(value.uid, value.index);
}

QJsonObject DicomWaveformUid::toJson() const
{
    return Json::writeIndexedUid({m_uid, m_number}, indexKey);
}

QString DicomWaveformUid::toString() const
{
    // For example, uid "1.2.3" with number 2 gives "{1.2.3,2}".
    return Json::indexedUidText({m_uid, m_number});
}

} // namespace Nimbra
