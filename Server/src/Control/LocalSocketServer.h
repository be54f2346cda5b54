#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QCommandLineParser;
class QLocalServer;
class QLocalSocket;

namespace Nimbra::Process {
class InstanceLock;
}

namespace Nimbra::Control {

// The control socket of a running server: a second start finds the server
// through it, and `--cmd shutdown` stops it. One JSON object per line.
class LocalSocketServer : public QObject
{
    Q_OBJECT

public:
    static std::shared_ptr<LocalSocketServer> instance();
    ~LocalSocketServer() override;

    // Takes the single-instance lock; false when another process holds it.
    bool acquireInstanceLock();
    bool start();
    void stop();
    bool isListening() const;

    bool handleCommand(QLocalSocket *socket, const QJsonObject &command);

signals:
    void stoppingServer();
    void shutdownRequested();

public slots:
    void addClient();

private:
    LocalSocketServer();
    void readClientData(QLocalSocket *socket, QByteArray &buffer);

    QLocalServer *m_server = nullptr;
    std::unique_ptr<Process::InstanceLock> m_instanceLock;
};

// "orvantis.vistrel." followed by the installation identifier.
QString localServerName();
void setLocalServerName(const QString &name);
// The same text for every process started in one installation folder.
QString installationIdentifier();
// Where the socket of a name lives on this machine.
QString localSocketPath(const QString &name);

bool isOtherInstanceRunning();
int sendCommandToInstance(const QCommandLineParser &parser);
QJsonObject sendCommand(QLocalSocket *socket, const QJsonObject &command);
QJsonObject failReply();

} // namespace Nimbra::Control
