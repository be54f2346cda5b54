/*
 * Handles study view links: it creates them, lists them and describes one from a URL query, and
 * registers the HTTP routes that reach those three operations. Creating a link makes three fresh
 * tokens. The link token goes into the stored row and the returned queries, while the
 * deanonymization and download tokens are written into the link's params before the source check
 * and the database insert. Searching turns the request body into a TagQuery, resolves the time
 * zone, paging and owner, and converts each stored link to JSON. Describing a link is delegated to
 * describeLink, which fills the reply.
 */
#include "User/StudyViewLinkRoutes.h"

#include "Control/StudyViewLinkTable.h"
#include "Control/UserTable.h"
#include "Dicom/Tags/DateTimeText.h"
#include "Http/ApiErrors.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Query/TextFilterPolicy.h"
#include "Session/UserSession.h"
#include "Telemetry/TelemetryNames.h"
#include "User/LinkLogin.h"
#include "User/LinkStudyJson.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QTimeZone>

namespace Nimbra {
namespace Control {

namespace {

using Tessal::Dicom::TagQuery;

// Fills the study identifiers the params lack from the study summary; the
// first identifier present decides.
Result reconcileStudyIdentifiers(QJsonObject &params, const Tessal::Dicom::StudyListRecord &study)
{
    // The params' study uid is checked first, then the summary's uid, then the params' accession
    // number, then the summary's. The first identifier found ends the search. For example, if the
    // params have no study uid and the summary's uid is "1.2", "1.2" is inserted and the accession
    // numbers are never compared.
    const QString uid = study.studyInstanceUid;
    const QString accessionNumber = study.study.accessionNumber;
    // When the params already name a study, a non-empty summary uid must match it exactly. An
    // empty summary uid is accepted as it is.
    if (params.contains(LinkItems::studyUid())) {
        if (!uid.isEmpty() && uid != params.value(LinkItems::studyUid()).toString())
            return Result::badRequest("study uid differs");
        return Result();
    }
    if (!uid.isEmpty()) {
        params.insert(LinkItems::studyUid(), uid);
        return Result();
    }
    if (params.contains(LinkItems::accessionNumber())) {
        if (!accessionNumber.isEmpty() && accessionNumber != params.value(LinkItems::accessionNumber()).toString())
            return Result::badRequest("accession number differs");
        return Result();
    }
    if (!accessionNumber.isEmpty()) {
        params.insert(LinkItems::accessionNumber(), accessionNumber);
        return Result();
    }
    // Reached only when neither the params nor the summary carries a study uid or an accession
    // number.
    return Result::badRequest(Errors::studyIdentifierRequired());
}

// A link that names a user must name an existing login. For a positive caller id, that login must
// also be the caller's own. A user link with a PACS server needs "user_pacs_server" to allow that
// server; without a server it needs the "user_storage" flag, which defaults to true. A link with
// no user is checked only against "pacs_server", and only when it names a server. A link with
// neither user nor server passes.
Result checkLinkSource(int userId, const QJsonObject &params, const RequestPermissions &permissions)
{
    const bool hasServer = params.contains(LinkItems::pacsServer());
    const QString server = params.value(LinkItems::pacsServer()).toString();
    if (params.contains(LinkItems::user())) {
        UserInfo owner;
        const Result found = Database::findUserByLogin(params.value(LinkItems::user()).toString(), owner);
        if (found.isError())
            return found;
        // A caller id of 0 or less skips the ownership check, so such callers may link to any
        // existing login.
        if (userId > 0 && owner.id != userId)
            return Result::forbidden("link to foreign user is not allowed");
        const bool permitted = hasServer ? permissions.allows(QStringLiteral("user_pacs_server"), server)
                                         : permissions.flag(QStringLiteral("user_storage"), true);
        if (!permitted)
            return Result::forbidden("link source is not permitted");
    } else if (hasServer && !permissions.allows(QStringLiteral("pacs_server"), server)) {
        return Result::forbidden("link source is not permitted");
    }
    return Result();
}

// Adds nothing when the key is absent. A present key is parsed as a date whatever its content.
void addDate(TagQuery &filter, const QJsonObject &object, const QString &key, int field, int mode)
{
    if (object.contains(key))
        filter.addDateCondition(field, Tessal::Dicom::parseDate(object.value(key).toString()), mode);
}

void addText(TagQuery &filter, const QJsonObject &object, const QString &key, int field)
{
    if (object.contains(key))
        addTextFilter(filter, field, object.value(key).toString());
}

// The time is converted to UTC and printed with the zone abbreviation. A negative owner id is
// reported as 0. An empty comment is left out of the object.
QJsonObject linkToJson(const StudyViewLink &link, bool withOwner)
{
    QJsonObject object{{QStringLiteral("uuid"), link.linkUuid},
                       {QStringLiteral("datetime"),
                        link.generationTime.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"))},
                       {QStringLiteral("params"), link.parameters},
                       {QStringLiteral("study"), linkStudyToJson(link.study)}};
    if (withOwner)
        object.insert(QStringLiteral("userId"), link.userId < 0 ? 0 : link.userId);
    if (!link.comment.isEmpty())
        object.insert(QStringLiteral("comment"), link.comment);
    return object;
}

} // namespace

// POST "/link" and POST "/user/links" need a session, while GET "/link" needs none.
void registerStudyViewLinkRoutes()
{
    sessionRoute(QStringLiteral("/link")).add(Http::Post, createLink);
    sessionRoute(QStringLiteral("/user/links")).add(Http::Post, findUserLinks);
    noSessionRoute(QStringLiteral("/link")).add(Http::Get, getLinkInfo);
}

QString newLinkToken()
{
    QByteArray bytes(16, '\0');
    // Four 32-bit words fill exactly the 16 bytes of the buffer.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 4);
    // Version 4, RFC 4122 variant.
    bytes[6] = char((bytes[6] & 0x0f) | 0x40);
    // Byte 6 gets version 4 in its high nibble, and byte 8 gets the 10 variant bits in its top two
    // bits. Sixteen bytes in base64url without padding come to 22 characters.
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Identifiers are reconciled before the tokens are added, and the tokens are added before the
// source check and the insert, so the stored params always carry both tokens. Nothing is stored if
// reconciliation or the source check fails. The reply always holds the anonymized query. The
// personal query is added only with the "deanon" flag. The download query is added only with the
// "download" flag, and it builds on the personal query only when deanonymization is allowed.
Result createStudyViewLink(int userId, const QJsonObject &body, const RequestPermissions &permissions)
{
    const QString linkToken = newLinkToken();
    const QString deanonymizationToken = newLinkToken();
    const QString downloadToken = newLinkToken();

    // A missing "params" member gives an empty object, so reconciliation must then take the
    // identifier from the study summary.
    QJsonObject params = body.value(QStringLiteral("params")).toObject();
    const Tessal::Dicom::StudyListRecord study = linkStudyFromJson(body.value(QStringLiteral("study")).toObject());
    const QString comment = body.value(QStringLiteral("comment")).toString();
    const Result reconciled = reconcileStudyIdentifiers(params, study);
    if (reconciled.isError())
        return reconciled;
    params.insert(LinkItems::deanonymizationToken(), deanonymizationToken);
    params.insert(LinkItems::downloadToken(), downloadToken);
    const Result checked = checkLinkSource(userId, params, permissions);
    if (checked.isError())
        return checked;
    // A negative caller id is stored as owner 0.
    const Result stored = Database::addStudyViewLink(quint32(qMax(userId, 0)), linkToken, params, study, comment);
    if (stored.isError())
        return stored;

    // For a link token T, a deanonymization token D and a download token W, the queries are
    // "link=T", "link=T&deanonymization=D" and "link=T&deanonymization=D&download=W". Without
    // "deanon", the download query is "link=T&download=W".
    const QString anonymized = QStringLiteral("link=%1").arg(linkToken);
    QJsonObject reply{{QStringLiteral("anonymized_link_query"), anonymized}};
    const bool deanonymization = permissions.flag(QStringLiteral("deanon"), true);
    const QString personal = QStringLiteral("%1&deanonymization=%2").arg(anonymized, deanonymizationToken);
    if (deanonymization)
        reply.insert(QStringLiteral("link_query"), personal);
    // Without personal data the download query must not carry its token.
    if (permissions.flag(QStringLiteral("download"), true))
        reply.insert(QStringLiteral("download_link_query"),
                     QStringLiteral("%1&download=%2").arg(deanonymization ? personal : anonymized, downloadToken));
    return Result::ok(reply);
}

// The top-level "maxDate" and "minDate" bound the study date-time. The ones inside "study" bound
// the study date. A missing "study" or "patient" member becomes an empty object and adds no
// condition.
TagQuery studyViewLinkFilter(const QJsonObject &body)
{
    TagQuery filter;
    addDate(filter, body, QStringLiteral("maxDate"), TagQuery::StudyDateTimeField, TagQuery::NotAfter);
    addDate(filter, body, QStringLiteral("minDate"), TagQuery::StudyDateTimeField, TagQuery::NotBefore);
    const QJsonObject study = body.value(QStringLiteral("study")).toObject();
    const QJsonObject patient = study.value(QStringLiteral("patient")).toObject();
    addText(filter, patient, QStringLiteral("name"), TagQuery::PatientNameField);
    addText(filter, patient, QStringLiteral("id"), TagQuery::PatientIdField);
    addDate(filter, patient, QStringLiteral("dob"), TagQuery::BirthDateField, TagQuery::Same);
    addDate(filter, study, QStringLiteral("maxDate"), TagQuery::StudyDateField, TagQuery::NotAfter);
    addDate(filter, study, QStringLiteral("minDate"), TagQuery::StudyDateField, TagQuery::NotBefore);
    addText(filter, study, QStringLiteral("description"), TagQuery::DescriptionField);
    addText(filter, study, QStringLiteral("accessionNumber"), TagQuery::AccessionNumberField);
    return filter;
}

// A missing or unknown "timeZone" falls back to the system zone. A negative "offset" is refused,
// and a "count" of 0 or less is passed on as -1.
Result findStudyViewLinks(int userId, const QJsonObject &body)
{
    const TagQuery filter = studyViewLinkFilter(body);
    QTimeZone zone(body.value(QStringLiteral("timeZone")).toString().toUtf8());
    if (!zone.isValid())
        zone = QTimeZone::systemTimeZone();
    const int offset = body.value(QStringLiteral("offset")).toInt(0);
    if (offset < 0)
        return Result::badRequest("invalid start offset");
    int count = body.value(QStringLiteral("count")).toInt(0);
    if (count <= 0)
        count = -1;
    // A negative caller id means an administrator, whose owner comes from the body. For example, a
    // body "userId" of 5 searches owner 5, and no "userId" (-1) searches every owner. A caller id
    // of 7 always searches owner 7, whatever the body says.
    const bool administrator = userId < 0;
    const int owner = administrator ? body.value(QStringLiteral("userId")).toInt(-1) : userId;

    StudyViewLinks links;
    const Result found = Database::findStudyViewLinks(owner < 0 ? -1 : owner, filter, zone, offset, count, links);
    if (found.isError())
        return found;
    QJsonArray items;
    for (const StudyViewLink &link : links)
        items.append(linkToJson(link, administrator));
    return Result::ok(items);
}

// Session routes create links with default-constructed RequestPermissions.
ResultWithTelemetry<Result, EveryReplyTelemetry> createLink(std::shared_ptr<UserSession> session, QJsonObject body)
{
    return {createStudyViewLink(session->userId(), body, RequestPermissions()),
            TelemetryEvent(*session, TelemetryEvents::createStudyViewLink)};
}

ResultWithTelemetry<Result, EveryReplyTelemetry> findUserLinks(std::shared_ptr<BaseUserSession> session,
                                                                QJsonObject body)
{
    return {findStudyViewLinks(session->userId(), body), TelemetryEvent(*session, TelemetryEvents::findStudyViewLink)};
}

// An error from describeLink is returned as it is, and the partly filled reply is discarded.
Result getLinkInfo(const QUrlQuery &query)
{
    QJsonObject reply;
    const Result described = describeLink(query, reply);
    if (described.isError())
        return described;
    return Result::ok(reply);
}

} // namespace Control
} // namespace Nimbra
