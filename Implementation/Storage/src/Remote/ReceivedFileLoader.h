#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Tessal::Dicom {
class ObjectContainer;
}

namespace Nimbra::Storage {

// Loads received files on a thread of its own, so the association answers
// the peer, and the next object is on its way, while one is parsed.
class ReceivedFileLoader
{
public:
    using Load = std::function<void(std::unique_ptr<Tessal::Dicom::ObjectContainer>)>;

    explicit ReceivedFileLoader(Load load);
    ~ReceivedFileLoader();

    ReceivedFileLoader(const ReceivedFileLoader &) = delete;
    ReceivedFileLoader &operator=(const ReceivedFileLoader &) = delete;

    void add(std::unique_ptr<Tessal::Dicom::ObjectContainer> container);
    // Returns once every file added is loaded; the loader takes no more.
    void finish();

private:
    void run();

    const Load m_load;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::unique_ptr<Tessal::Dicom::ObjectContainer>> m_queue;
    bool m_finishing = false;
    std::thread m_thread;
};

} // namespace Nimbra::Storage
