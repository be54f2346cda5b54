#pragma once

#include "StorageDatabase/StorageTablesFixture.h"

#include "Threading/MethodController.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <future>
#include <mutex>
#include <thread>

namespace Nimbra {
class WebSocket;
namespace Control {
class EventQueue;
}
} // namespace Nimbra

namespace ImportTest {

// The object a JSON text holds; empty for anything else.
QJsonObject json(const QByteArray &text);

// pydicom's sample files.
QString sampleFolder();
// The 50 files of TINY_ALPHA's one series.
QStringList tinyAlphaSeries();

// A zip archive made by python3's zipfile (deflated), entries in the given
// order under their base names, each with the bytes of its file.
QByteArray makeZip(const QStringList &files);
// The offset of the central directory, from the end record.
qint64 centralDirectoryOffset(const QByteArray &zip);
// The upload form: central directory and end records first.
QByteArray centralDirectoryFirst(const QByteArray &zip);

// One control-role event queue as a page has it, with a WebSocket over
// loopback whose text messages are collected: events posted by storage
// contexts travel the control role's real delivery path to it.
class ControlQueueProbe
{
public:
    explicit ControlQueueProbe(qint64 queueId);
    ~ControlQueueProbe();

    QList<QJsonObject> messages() const;
    // Waits until a message's content holds the key.
    bool waitForContent(const QString &key, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    void serve(std::promise<quint16> &port);
    void read();

    std::shared_ptr<Nimbra::Control::EventQueue> m_queue;
    Tessal::MethodController m_stop;
    std::thread m_server;
    std::thread m_reader;
    int m_client = -1;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    QList<QJsonObject> m_messages;
};

// Sends an HTTP request over loopback from a thread of its own, the body in
// pieces of 1 to 4 KB with a pause after each, as a slow browser would.
class SlowClient
{
public:
    // With halfClose the client ends its side after the body, so a body
    // shorter than announced breaks off.
    SlowClient(quint16 port, const QByteArray &head, const QByteArray &body, std::chrono::milliseconds pause,
               bool halfClose = false);
    ~SlowClient();

    // The reply as read until the server closed or the reply was complete.
    QByteArray reply();

private:
    std::thread m_thread;
    QByteArray m_reply;
};

} // namespace ImportTest

// Storage role, database and storage tree, with the import of user 1 (seeded) made
// through the routes for page 10 of session 1, event queue 20.
class ImportTestBase : public StorageTreeTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // "/session/create", "/pageContext/create", "/eventQueue/add", then
    // "/import/create" with the queue (or without one for a queue id below 1).
    void createImport(qint64 importId, qint64 queueId);
    QString importQuery(qint64 importId) const;
};
