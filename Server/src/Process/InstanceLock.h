#pragma once

#include <QString>

namespace Nimbra::Process {

// An exclusive lock on a file, held for the life of the object. A socket
// file can be replaced under a live server; the lock cannot, so it is what
// really keeps a second instance out, also when two start at once.
class InstanceLock
{
public:
    explicit InstanceLock(const QString &path);
    ~InstanceLock();

    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // False when another process holds the lock or the file can't be opened.
    bool tryLock();
    bool isLocked() const { return m_fd >= 0; }
    void unlock();

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace Nimbra::Process
