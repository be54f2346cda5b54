/*
 * Installs a local event handler that records every JSON envelope sent through it under a mutex,
 * so tests can read back what storage contexts sent. The constructor registers a lambda that
 * appends each envelope and reports it as taken, and the destructor unregisters it. Copying is
 * deleted because the lambda captures this.
 */
#pragma once

#include "Event/LocalEventHandler.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

#include <mutex>

namespace Nimbra::Storage::Testing {

// Takes the control role's place for events: every envelope a storage
// context sends is kept, and taken.
class RecordingEventHandler
{
public:
    RecordingEventHandler()
    {
        // Returning true tells the sender the envelope was handled.
        setLocalEventHandler([this](const QJsonObject &envelope) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_envelopes.append(envelope);
            return true;
        });
    }
    ~RecordingEventHandler() { clearLocalEventHandler(); }

    RecordingEventHandler(const RecordingEventHandler &) = delete;
    RecordingEventHandler &operator=(const RecordingEventHandler &) = delete;

    QList<QJsonObject> envelopes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_envelopes;
    }

    // The contents sent to one queue, in order.
    QList<QJsonObject> contentsFor(qint64 queueId) const
    {
        QList<QJsonObject> contents;
        // envelopes() returns a copy made under the lock, so this loop runs without holding the
        // mutex.
        for (const QJsonObject &envelope : envelopes()) {
            // If an envelope lists the same queue twice in "dst", its content is appended twice.
            for (const QJsonValue id : envelope.value("dst").toArray()) {
                // Going through QVariant matches ids whether the JSON holds them as integers or as
                // doubles.
                if (id.toVariant().toLongLong() == queueId)
                    contents.append(envelope.value("content").toObject());
            }
        }
        return contents;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_envelopes.clear();
    }

private:
    mutable std::mutex m_mutex;
    QList<QJsonObject> m_envelopes;
};

} // namespace Nimbra::Storage::Testing
