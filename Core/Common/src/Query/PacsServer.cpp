/*
 * Holds one PACS server's settings and converts them to and from JSON. fromJson accepts any object
 * and leaves defaults wherever keys are missing or of the wrong type. toJson writes an empty
 * object for an unnamed server and omits optional keys that are unset. fitsTable checks the texts
 * against the column sizes before the server is stored.
 */
#include "Query/PacsServer.h"

#include "Dicom/Tags/Charset.h"

namespace Nimbra {

PacsServer::PacsServer()
{
    // Every server starts with UTF-8. fromJson still calls setCharacterSet with whatever "charset"
    // holds, even an empty text when the key is absent.
    m_connection.charset = Tessal::Dicom::Utf8;
}

PacsServer PacsServer::fromConnectionParameters(bool personal, const QString &name,
                                                const Tessal::Dicom::ConnectionParameters &connection)
{
    PacsServer server;
    server.m_personal = personal;
    server.m_name = name;
    server.m_connection = connection;
    return server;
}

PacsServer PacsServer::fromJson(const QJsonObject &object)
{
    PacsServer server;
    server.m_personal = object.value(QLatin1String("personal")).toBool(false);
    server.m_name = object.value(QLatin1String("name")).toString();
    const QString mode = object.value(QLatin1String("mode")).toString();
    // Any other mode text, or none, leaves the mode that a default ConnectionParameters has.
    if (mode == QLatin1String("cget"))
        server.m_connection.mode = 1;
    server.m_connection.callingAeTitle = object.value(QLatin1String("scu")).toString();
    server.m_connection.calledAeTitle = object.value(QLatin1String("scp")).toString();
    server.m_connection.host = object.value(QLatin1String("host")).toString();
    const QJsonValue port = object.value(QLatin1String("port"));
    // Only a JSON number is taken as a port, so a port sent as the string "104" becomes 0.
    server.m_connection.port = port.isDouble() ? port.toInt(0) : 0;
    server.m_connection.setCharacterSet(object.value(QLatin1String("charset")).toString());
    server.m_connection.trace = object.value(QLatin1String("trace")).toBool(false);
    return server;
}

QJsonObject PacsServer::toJson() const
{
    // An unnamed server is invalid, so it serializes to nothing rather than to a nameless entry.
    if (m_name.isEmpty())
        return QJsonObject();
    QJsonObject object{{QStringLiteral("personal"), m_personal},
                       {QStringLiteral("name"), m_name},
                       {QStringLiteral("scp"), m_connection.calledAeTitle},
                       {QStringLiteral("host"), m_connection.host},
                       {QStringLiteral("port"), m_connection.port},
                       {QStringLiteral("charset"), m_connection.characterSet()}};
    // A mode other than 0 or 1 writes no "mode" key, so fromJson reads it back with the default
    // mode.
    if (m_connection.mode == 0)
        object.insert(QStringLiteral("mode"), QStringLiteral("cmove"));
    else if (m_connection.mode == 1)
        object.insert(QStringLiteral("mode"), QStringLiteral("cget"));
    // The calling title and trace are written only when set. fromJson's empty and false defaults
    // restore them when the keys are absent.
    if (!m_connection.callingAeTitle.isEmpty())
        object.insert(QStringLiteral("scu"), m_connection.callingAeTitle);
    if (m_connection.trace)
        object.insert(QStringLiteral("trace"), true);
    return object;
}

bool PacsServer::fitsTable() const
{
    // Text must be non-empty and at most size characters: a 16-character called title passes, a
    // 17-character one fails. The calling title may be empty.
    const auto fits = [](const QString &text, int size) { return !text.isEmpty() && text.size() <= size; };
    return fits(m_name, 64) && fits(m_connection.calledAeTitle, 16) && fits(m_connection.host, 128)
        && m_connection.callingAeTitle.size() <= 16;
}

} // namespace Nimbra
