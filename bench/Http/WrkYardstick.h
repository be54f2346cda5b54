#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// What the HTTP benchmarks share: wrk as the load and nginx serving files as
// the yardstick, both on loopback.
namespace WrkYardstick {

quint16 freePort();

struct Figure
{
    double requestsPerSecond = 0;
    QString errors;
};

// wrk's rate on the URL; extra arguments (a script) go before it.
Figure runWrk(const QString &url, int threads, int connections, int seconds,
              const QStringList &extraArguments = QStringList());

// nginx serving files from a folder of its own; each file path maps to the
// content type it is served with.
class Nginx
{
public:
    Nginx();
    ~Nginx();

    void addFile(const QString &path, const QByteArray &bytes, const QString &contentType);
    // A file in the work folder that is not served (wrk scripts).
    QString writeFile(const QString &name, const QByteArray &bytes);
    bool start();
    QString url(const QString &path) const;

private:
    QTemporaryDir m_folder;
    QMap<QString, QString> m_contentTypes;
    quint16 m_port = 0;
    QProcess m_process;
};

} // namespace WrkYardstick
