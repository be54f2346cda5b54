#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

namespace Nimbra {
namespace Control {

// Stand-in for the session layer: sessions registered by the test, found by
// the "sessionId" and "sessionKey" query items or the id from the path.
class Session
{
public:
    Session(qint64 id, const QByteArray &key) : id(id), key(key) {}
    virtual ~Session() = default;

    qint64 id;
    QByteArray key;
};

class AdminSession : public Session
{
public:
    using Session::Session;
};

} // namespace Control
} // namespace Nimbra

namespace SessionLookupDouble {

void add(const std::shared_ptr<Nimbra::Control::Session> &session);
void clear();
int lookups();

} // namespace SessionLookupDouble
