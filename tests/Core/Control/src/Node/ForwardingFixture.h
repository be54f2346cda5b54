#pragma once

#include "Node/NodeType.h"

#include "Session/SessionFixture.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <memory>
#include <ostream>

// Readable failures of text comparisons.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// What a recording role answers for one path.
struct RoleReply
{
    int status = 200;
    QByteArray body = "role body";
    QByteArray headers = "X-Role: test\r\n";
};

struct Answer
{
    int status = 0;
    QByteArray body;
    QByteArray headers;
    bool keepAlive = true;
};

// The control routes with recording render and storage roles behind them:
// every forwarded request is "<METHOD> <path> <decoded query> | <body>", and
// each queued telemetry event "<event name> <context_id>".
class ForwardingTest : public SessionTestBase
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Answers GET and POST on the path, or POST only.
    static void recordRole(Nimbra::NodeType role, const QString &path, bool postOnly = false);

    static QString items(const std::shared_ptr<Nimbra::Control::Session> &session);
    Answer request(int method, const QString &path, const std::shared_ptr<Nimbra::Control::Session> &session,
                   const QByteArray &body = QByteArray(), const QByteArray &headers = QByteArray());
    qint64 pageContext(const std::shared_ptr<Nimbra::Control::Session> &session);
    qint64 eventQueue(const std::shared_ptr<Nimbra::Control::Session> &session);

    static QStringList calls();
    // The query the role parsed from the last request it got.
    static QUrlQuery lastQuery();
    QStringList events();
    void clear();
    static void reply(const QString &path, const RoleReply &reply);

    std::shared_ptr<TestUserSession> a;
    std::shared_ptr<TestUserSession> b;
    qint64 pageA = -1;
    qint64 pageB = -1;
};
