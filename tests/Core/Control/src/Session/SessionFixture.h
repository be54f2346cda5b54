#pragma once

#include "Session/PageContext.h"
#include "Session/StudyViewSession.h"
#include "Session/StudyViewSessionFeatures.h"
#include "Session/UserSession.h"
#include "Session/UserSessionFeatures.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

// The control role's answer to one request built in memory.
struct ControlAnswer
{
    int status = 0;
    QByteArray body;
    QByteArray headers;

    QJsonObject json() const;
    QString error() const { return json().value(QStringLiteral("error")).toString(); }
};

ControlAnswer controlRequest(int method, const QString &target, const QByteArray &body = QByteArray(),
                      const QByteArray &headers = QByteArray());

// Stand-ins for the render and storage roles' session routes: every request
// is recorded as "<role> <path> <query>"; a path can be made to fail.
namespace NodeStandIns {

void install();
// Only once no session is left to close: a release thread may still be
// sending to the stand-ins.
void remove();
// Forgets the calls and failures; the stand-ins stay in place.
void reset();
QStringList calls();
void clearCalls();
// The next requests of "<role> <path>", or of one call "<role> <path> <query>",
// answer this status, body and headers.
void fail(const QString &rolePath, int status, const QByteArray &body = QByteArray(),
          const QByteArray &headers = QByteArray());
// Waits until a call with this text was recorded (release threads send them).
bool waitForCall(const QString &call, std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace NodeStandIns

class TestUserFeatures : public Nimbra::Control::UserSessionFeatures
{
public:
    using UserSessionFeatures::UserSessionFeatures;
    bool isAnonymized() const override { return anonymized; }
    bool allowsStudyExport() const override { return exportAllowed; }
    bool merge(const Nimbra::Control::SessionFeatures &) override { return true; }
    bool anonymized = false;
    bool exportAllowed = true;
};

class TestUserSession : public Nimbra::Control::UserSession
{
public:
    TestUserSession(qint64 id, int userId, int storageNode = 1);
    void onAdded() override { ++added; }
    void onRemoved() override { ++removed; }
    int added = 0;
    int removed = 0;
};

class TestStudyViewSession : public Nimbra::Control::StudyViewSession
{
public:
    explicit TestStudyViewSession(qint64 id) : StudyViewSession(id, Nimbra::Control::SessionParams(1, "seed")) {}
};

// Registers the control session and page context managers and the node
// stand-ins for one test.
class SessionTestBase : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A registered user session with node-side sessions on render 1 and storage 1.
    std::shared_ptr<TestUserSession> addUserSession(int userId);
};
