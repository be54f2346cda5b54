/*
 * Checks a login against the user table and, on success, builds either a user session or a demo
 * session together with its features. The account is locked in the login throttle before its state
 * is read, so the block check, the password comparison and the failure count happen as one step. A
 * failure count rises only on a wrong password and is reset only after a session is built.
 * Refusals are journaled with the client address and, except for a disabled account, posted to
 * telemetry.
 */
#include "User/UserLogin.h"

#include "Control/PasswordHash.h"
#include "Control/UserEvent.h"
#include "Control/UserTable.h"
#include "Session/SecretCompare.h"
#include "Session/LoginThrottle.h"
#include "Session/Session.h"
#include "Session/SessionErrors.h"
#include "Settings/Configuration.h"
#include "Telemetry/TelemetryEvent.h"
#include "User/UserDemoSession.h"
#include "User/UserDemoSessionFeatures.h"
#include "User/UserSession.h"
#include "User/UserSessionFeatures.h"

namespace Nimbra {
namespace Control {

namespace {

// Tried logins come from outside; the journal keeps no more than this of them.
constexpr int maxJournaledLoginLength = 256;

// A null address is journaled as an empty string.
QString addressText(const QHostAddress &address)
{
    return address.isNull() ? QString() : address.toString();
}

void journalAuthError(int userId, const QString &reason, const QHostAddress &address)
{
    UserEvent::userAuthError(userId).setReason(reason).setIpAddress(addressText(address));
}

Result blocked(const LoginThrottle &throttle, const LoginThrottle::Record &record)
{
    return Result::forbidden(accountTemporaryBlockedError(throttle.remainingSeconds(record)));
}

} // namespace

// Returns the outcome as a Result. Session and features are assigned only when it returns Created.
Result loginUser(const QString &login, const QJsonObject &body, const QHostAddress &address,
                 std::shared_ptr<Session> &session, std::shared_ptr<SessionFeatures> &features)
{
    UserInfo user;
    const Result found = Database::findUserByLogin(login, user);
    // An unknown login is journaled with user id -1 and at most 256 characters of the tried login.
    // It gets the same refusal as a wrong password.
    if (found.kind == Result::NotFound) {
        UserEvent::userAuthError(-1)
            .setUsedWrongLogin(login.left(maxJournaledLoginLength))
            .setIpAddress(addressText(address));
        TelemetryEvent::userLoginError(0).post();
        return Result::forbidden(authenticationFailureError());
    }
    // Other lookup failures are passed through unchanged.
    if (found.isError())
        return found;

    // Check, compare and count are one step per account, so parallel
    // guesses cannot get past the limit.
    LoginThrottle &throttle = LoginThrottle::instance();
    const auto accountLock = throttle.lockAccount(quint32(user.id));
    const LoginThrottle::Record record = throttle.state(quint32(user.id));
    // A blocked account is refused before any comparison, even when the password would be right.
    if (throttle.isBlocked(record))
        return blocked(throttle, record);

    bool demo = false;
    QByteArray keySeed;
    const QJsonValue password = body.value(QStringLiteral("password"));
    // Only the presence of a "password" member picks this path. A value that is not a string is
    // compared as an empty password.
    if (!password.isUndefined()) {
        const QString text = password.toString();
        if (!equalInConstantTime(passwordHash(text, user.passwordSalt).toLatin1(), user.passwordHash.toLatin1())) {
            journalAuthError(user.id, QStringLiteral("wrong password"), address);
            TelemetryEvent::userLoginError(0).post();
            // Only a wrong password counts toward blocking. The failure that crosses the limit
            // already reports the block.
            const LoginThrottle::Record counted = throttle.registerFailure(quint32(user.id));
            if (throttle.isBlocked(counted))
                return blocked(throttle, counted);
            return Result::forbidden(authenticationFailureError());
        }
        // A demo login keeps an empty key seed.
        keySeed = text.toUtf8();
    } else {
        const QString demoUser = Configuration::demoUser();
        // A demo login needs "demo": true, a configured demo user, and this account's login equal
        // to it.
        demo = body.value(QStringLiteral("demo")).toBool(false) && !demoUser.isEmpty() && user.login == demoUser;
        if (!demo) {
            journalAuthError(user.id, QStringLiteral("no password"), address);
            TelemetryEvent::userLoginError(0).post();
            return Result::forbidden(authenticationFailureError());
        }
    }

    // A disabled account is refused only after its credentials pass. That refusal neither counts a
    // failure nor resets the counter.
    if (user.status == 0) {
        journalAuthError(user.id, QStringLiteral("user disabled"), address);
        return Result::forbidden(userRecordDisabledError());
    }

    const SessionParams params(user.storageNodeId, keySeed);
    if (demo) {
        auto demoFeatures = std::make_shared<Implementation::UserDemoSessionFeatures>(user.id, user.login);
        session = std::make_shared<Implementation::UserDemoSession>(nextSessionId(), user.id, params, demoFeatures);
        features = demoFeatures;
    } else {
        auto userFeatures = std::make_shared<Implementation::UserSessionFeatures>(user.id, user.login);
        session = std::make_shared<Implementation::UserSession>(nextSessionId(), user.id, params, userFeatures);
        features = userFeatures;
    }
    // The counter is reset only after a session has been built.
    throttle.reset(quint32(user.id));
    return Result::created();
}

} // namespace Control
} // namespace Nimbra
