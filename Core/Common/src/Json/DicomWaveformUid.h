#pragma once

#include <QJsonObject>
#include <QString>

namespace Nimbra {

// One waveform across the roles: the object's SOP Instance UID and the
// number of the waveform in it.
class DicomWaveformUid
{
public:
    DicomWaveformUid() = default;
    DicomWaveformUid(const QString &uid, int number);

    QString uid() const { return m_uid; }
    int number() const { return m_number; }
    bool isValid() const;
    bool operator==(const DicomWaveformUid &other) const;

    static DicomWaveformUid fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    QString toString() const;

private:
    QString m_uid;
    int m_number = -1;
};

} // namespace Nimbra
