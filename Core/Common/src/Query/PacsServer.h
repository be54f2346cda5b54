#pragma once

#include "Dicom/Network/ConnectionParameters.h"

#include <QJsonObject>
#include <QString>

namespace Nimbra {

// The settings of one PACS server: an installation-wide or a user's own.
class PacsServer
{
public:
    PacsServer();

    static PacsServer fromConnectionParameters(bool personal, const QString &name,
                                               const Tessal::Dicom::ConnectionParameters &connection);
    // Never fails; callers check isValid.
    static PacsServer fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    Tessal::Dicom::ConnectionParameters connectionParameters() const { return m_connection; }
    QString name() const { return m_name; }
    bool isPersonal() const { return m_personal; }
    bool isValid() const { return !m_name.isEmpty(); }
    // Whether a server table can hold it: a name, a called title and a host,
    // each within its column, and a calling title within its own.
    bool fitsTable() const;
    void setScuAeTitle(const QString &aeTitle) { m_connection.callingAeTitle = aeTitle; }

private:
    bool m_personal = false;
    QString m_name;
    Tessal::Dicom::ConnectionParameters m_connection;
};

} // namespace Nimbra
