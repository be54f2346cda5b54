#pragma once

#include "StorageDatabase/StorageTablesFixture.h"
#include "Sessions/StorageRoleFixture.h"

#include "PacsPeer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include <QJsonDocument>

#include <ostream>

// Readable failures for the event contents.
inline void PrintTo(const QJsonObject &object, std::ostream *out)
{
    *out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

namespace Nimbra::Storage::Testing {

// What the storage contexts hand to the control role, as each queue would
// receive it: a matrix row's values merged into the common content.
class EventRecorder
{
public:
    void add(const QJsonObject &envelope);
    QList<QJsonObject> contents(qint64 queueId) const;
    // True once the queue's contents satisfy the condition.
    bool waitFor(qint64 queueId, const std::function<bool(const QList<QJsonObject> &)> &condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // Waits for a content carrying the member with the value.
    bool waitForMember(qint64 queueId, const QString &key, const QJsonValue &value,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    QList<QJsonObject> m_envelopes;
};

// User 1 with a page (session 1, page 10, queue 20) on the storage role,
// SQLite storage under the test folder, and the shared PACS.
class RemoteTest : public StorageTreeTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The PACS as a request body names it, retrieving by the mode given.
    QJsonObject serverBody(const QString &mode = QStringLiteral("cget")) const;
    StorageReply request(const QString &path, const QString &query, const QByteArray &body = QByteArray());
    // A PACS server context 5 of the page that found the studies of the name.
    void searchStudies(const QString &patientName);
    // The contents of queue 20 with "status" words only, in order.
    QStringList statusWords(const QString &key = QStringLiteral("status")) const;

    std::optional<TestSupport::PacsPeer> pacs;
    EventRecorder events;
};

// Study UIDs findscu reports for the patient name.
QStringList findscuStudies(const TestSupport::PacsPeer &pacs, const QString &patientName);

} // namespace Nimbra::Storage::Testing
