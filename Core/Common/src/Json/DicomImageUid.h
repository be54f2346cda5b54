#pragma once

#include <QJsonObject>
#include <QString>

namespace Nimbra {

// One image across the roles: the object's SOP Instance UID and a frame.
class DicomImageUid
{
public:
    DicomImageUid() = default;
    DicomImageUid(const QString &uid, int frame);

    QString uid() const { return m_uid; }
    int frame() const { return m_frame; }
    bool isValid() const;
    bool operator==(const DicomImageUid &other) const;

    static DicomImageUid fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    // "{uid,frame}", a part of object cache names.
    QString toString() const;

private:
    QString m_uid;
    int m_frame = -1;
};

} // namespace Nimbra
