/*
 * Runs a worker thread that passes queued containers one at a time to the load callback: add()
 * queues under the mutex and wakes it, and finish() stops intake, lets the queue drain, then
 * joins.
 */
#include "Remote/ReceivedFileLoader.h"

#include "Dicom/ObjectContainer.h"

namespace Nimbra::Storage {

ReceivedFileLoader::ReceivedFileLoader(Load load)
    : m_load(std::move(load))
    , m_thread([this] { run(); })
{
}

ReceivedFileLoader::~ReceivedFileLoader()
{
    finish();
}

void ReceivedFileLoader::add(std::unique_ptr<Tessal::Dicom::ObjectContainer> container)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_finishing)
            return;
        m_queue.push_back(std::move(container));
    }
    m_wake.notify_one();
}

void ReceivedFileLoader::finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finishing = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void ReceivedFileLoader::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_finishing || !m_queue.empty(); });
        // The queue is empty here only when finishing, so every queued container is loaded before
        // the thread ends.
        if (m_queue.empty())
            return;
        std::unique_ptr<Tessal::Dicom::ObjectContainer> container = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        // The lock is released so add() can queue the next container while this one loads.
        m_load(std::move(container));
        lock.lock();
    }
}

} // namespace Nimbra::Storage
