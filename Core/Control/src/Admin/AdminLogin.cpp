/*
 * Opens and closes administrator sessions over HTTP. openSession checks the body's query_prefix
 * and then calls login, which runs authenticate. authenticate looks the administrator up by login,
 * applies the per-account login throttle and compares password hashes; on success a new session is
 * registered and a reply and telemetry event are produced. Failures are journaled and counted
 * against the account, and a wrong login and a wrong password give the same authentication
 * failure.
 */
#include "Admin/AdminLogin.h"

#include "Admin/AdminSession.h"
#include "Admin/AdminSessionFeatures.h"
#include "Control/PasswordHash.h"
#include "Control/UserEvent.h"
#include "Control/UserTable.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Journal/UserJournal.h"
#include "Session/Login.h"
#include "Session/LoginThrottle.h"
#include "Session/SecretCompare.h"
#include "Session/SessionErrors.h"
#include "Session/SessionManager.h"
#include "Session/SessionRoutes.h"
#include "Telemetry/TelemetryNames.h"

namespace Nimbra {
namespace Admin {

namespace {

constexpr int adminSessionType = 1;
// Tried logins come from outside; the journal keeps no more than this of them.
constexpr int maxJournaledLoginLength = 256;

// A null address is journaled as an empty string instead of its text form.
QString addressText(const QHostAddress &address)
{
    return address.isNull() ? QString() : address.toString();
}

// Shared by the unknown-login and wrong-password paths, so the client cannot tell which one
// failed; each call posts one login-error telemetry event.
Result wrongCredentials()
{
    Nimbra::TelemetryEvent::adminLoginError(0).post();
    return Result::forbidden(Control::authenticationFailureError());
}

} // namespace

void registerSessionRoutes()
{
    // Opening goes on a route that needs no session, since the client has none yet; closing is
    // reachable both by DELETE and by POST on /close.
    Control::noSessionRoute(QStringLiteral("/control/session")).add(Http::Post, openSession);
    Control::sessionRoute(QStringLiteral("/control/session")).add(Http::Delete, closeSession);
    Control::sessionRoute(QStringLiteral("/control/session/close")).add(Http::Post, closeSession);
}

std::shared_ptr<Session> createSession(qint64 sessionId, const QByteArray &keySeed,
                                       std::shared_ptr<Control::SessionFeatures> &features)
{
    // The features are handed back through the out parameter; the caller's bytes become the
    // session's key seed.
    features = std::make_shared<AdminSessionFeaturesImplementation>();
    return std::make_shared<Implementation::Session>(sessionId, Control::SessionParams(-1, keySeed));
}

Result authenticate(const QString &login, const QString &password, const QHostAddress &address,
                    std::shared_ptr<Session> &session, std::shared_ptr<Control::SessionFeatures> &features)
{
    Control::UserInfo admin;
    const Result found = Control::Database::findAdminByLogin(login, admin);
    if (found.kind == Result::NotFound) {
        // The throttle is not touched for an unknown login; only the first 256 characters of the
        // tried login are journaled.
        Control::UserEvent::adminAuthError(-1)
            .setUsedWrongLogin(login.left(maxJournaledLoginLength))
            .setIpAddress(addressText(address));
        return wrongCredentials();
    }
    // Database failures other than not-found pass through unchanged.
    if (found.isError())
        return found;

    // Check, compare and count are one step, as for the users' logins.
    Control::LoginThrottle &throttle = Control::LoginThrottle::instance();
    // accountLock lives until the function returns, so it covers the block check, the hash compare
    // and the failure count.
    const auto accountLock = throttle.lockAccount(quint32(admin.id));
    const Control::LoginThrottle::Record record = throttle.state(quint32(admin.id));
    // An account that is already blocked is refused before the password is hashed, so guesses made
    // during the block are neither checked nor counted.
    if (throttle.isBlocked(record))
        return Result::forbidden(Control::accountTemporaryBlockedError(throttle.remainingSeconds(record)));

    if (!equalInConstantTime(Control::passwordHash(password, admin.passwordSalt).toLatin1(),
                             admin.passwordHash.toLatin1())) {
        Control::UserEvent::adminAuthError(admin.id)
            .setReason(QStringLiteral("wrong password"))
            .setIpAddress(addressText(address));
        const Control::LoginThrottle::Record counted = throttle.registerFailure(quint32(admin.id));
        // Built before the block check, so the login-error telemetry is posted even when this
        // failure is the one that blocks the account; in that case the blocked error replaces the
        // reply.
        const Result refused = wrongCredentials();
        if (throttle.isBlocked(counted))
            return Result::forbidden(Control::accountTemporaryBlockedError(throttle.remainingSeconds(counted)));
        return refused;
    }
    // A successful login clears the failure count.
    throttle.reset(quint32(admin.id));
    // The password's UTF-8 bytes seed the session key.
    session = createSession(Control::nextSessionId(), password.toUtf8(), features);
    return Result::created();
}

Result login(const QString &login, const QString &password, const QHostAddress &address,
             std::shared_ptr<Session> &session, std::shared_ptr<Control::SessionFeatures> &features)
{
    const Result checked = authenticate(login, password, address, session, features);
    // When authenticate fails, session is left unset and nothing is registered.
    if (checked.isError())
        return checked;
    return Control::addSession(session);
}

ResultWithTelemetry<void> openSession(HttpRequestParser &request, const QJsonObject &body, HttpResponse &response)
{
    // query_prefix is checked before any credential work, so a malformed request costs no throttle
    // count and no journal entry.
    if (!Control::isValidQueryPrefix(body.value(QStringLiteral("query_prefix")))) {
        response.setResult(Result::badRequest("invalid query_prefix"));
        return {};
    }
    const QHostAddress address = request.remoteAddress();
    std::shared_ptr<Session> session;
    std::shared_ptr<Control::SessionFeatures> features;
    const Result opened = login(body.value(QStringLiteral("login")).toString(),
                                body.value(QStringLiteral("password")).toString(), address, session, features);
    if (opened.isError()) {
        response.setResult(opened);
        return {};
    }
    // Journaled, like the telemetry below, under user id 0, the administrator's account.
    Control::journalUserSessionOpened(0, session->id(), address);
    // If the reply cannot be written, no sessionOpened telemetry is returned.
    if (Control::writeSessionReply(session, features, body.value(QStringLiteral("query_prefix")).toString(), response)
            .isError())
        return {};
    TelemetryEvent event(*session, TelemetryEvents::sessionOpened);
    event.setClientIp(address).setUserId(0).setSessionType(adminSessionType).setUserAgent(request.userAgent());
    return {event};
}

ResultWithTelemetry<Result> closeSession(std::shared_ptr<Session> session, QHostAddress address)
{
    return Control::endSession(session, address);
}

} // namespace Admin
} // namespace Nimbra
