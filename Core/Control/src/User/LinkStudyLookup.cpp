/*
 * Asks a storage node, through compact JSON POST requests, to find a study by exact accession
 * number or to open a PACS server's study as a remote study. findLinkStudyByAccessionNumber wraps
 * findStudyByAccessionNumber and writes the found UID back into the link parameters.
 * openRemoteLinkStudy hands back the id of the remote study the node made. Both build their bodies
 * with insertServer. Replies with status 400 or above become errors, with 404 kept as not found.
 */
#include "User/LinkStudyLookup.h"

#include "Node/Forwarding.h"
#include "Query/QueryItems.h"
#include "Query/TextFilterPolicy.h"
#include "User/LinkStudyJson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace Nimbra {
namespace Control {

namespace {

HttpReply postJson(int storageNode, const QString &path, const QUrlQuery &query, const QJsonObject &body,
                   HttpRequestController *controller)
{
    return requestStorageNode(storageNode, path, query, QJsonDocument(body).toJson(QJsonDocument::Compact),
                              controller);
}

// The server as the storage role takes it: the owner's own one by name, a
// shared one in full.
void insertServer(QJsonObject &body, int ownerId, const PacsServer &server)
{
    // A personal server is named, with user_id added only for a positive owner id; a shared server
    // is sent in full, since the node cannot look it up by name.
    if (server.isPersonal()) {
        body.insert(QStringLiteral("server_name"), server.name());
        if (ownerId > 0)
            body.insert(QStringLiteral("user_id"), ownerId);
    } else {
        body.insert(QStringLiteral("server"), server.toJson());
    }
}

} // namespace

Result findLinkStudyByAccessionNumber(HttpRequestController *controller, int storageNode,
                                      LinkParameters &parameters)
{
    // Without an accession number there is nothing to search for.
    if (parameters.texts.accessionNumber.isEmpty())
        return Result::internalError("no study uid");
    Tessal::Dicom::StudyListRecord study;
    const Result found = findStudyByAccessionNumber(storageNode, parameters, study, controller);
    // Checked before isError so that an empty search reads as "study not found".
    if (found.kind == Result::NoContent)
        return Result::notFound("study not found");
    if (found.isError())
        return found;
    parameters.texts.studyUid = study.studyInstanceUid;
    if (parameters.texts.studyUid.isEmpty())
        return Result::internalError("empty study uid");
    return Result();
}

Result findStudyByAccessionNumber(int storageNode, const LinkParameters &parameters,
                                  Tessal::Dicom::StudyListRecord &study, HttpRequestController *controller)
{
    // Exact, case-sensitive and without wildcards, so "A12" matches neither "a12" nor "A1*".
    TextFilterPolicy exact;
    exact.mode = TextFilterPolicy::Equal;
    exact.wildcards = false;
    exact.caseSensitive = true;
    QJsonObject body{{QStringLiteral("filter"),
                      QJsonObject{{QStringLiteral("accessionNumber"),
                                   QJsonObject{{QStringLiteral("value"), parameters.texts.accessionNumber},
                                               {QStringLiteral("policy"), exact.toJson()}}}}}};
    const int ownerId = parameters.owner.id;
    // An ownerless link sends no user_id.
    if (ownerId > 0)
        body.insert(QStringLiteral("user_id"), ownerId);
    const bool remote = parameters.server.isValid();
    if (remote)
        insertServer(body, -1, parameters.server);
    const HttpReply reply =
        postJson(storageNode, remote ? QStringLiteral("/remote/filter/studies") : QStringLiteral("/filter/studies"),
                 QUrlQuery(), body, controller);
    if (reply.status >= 400) {
        if (reply.status == 404)
            return Result::notFound(reply.body);
        return Result::internalError(QByteArrayLiteral("failed to find study by accession number: ") + reply.body);
    }
    // 204 means no study matched.
    if (reply.status == 204)
        return Result::noContent();
    const QJsonArray studies = QJsonDocument::fromJson(reply.body).array();
    // Exactly one study must match. For example, two matches give "2 studies for accession number
    // A7 has been found".
    if (studies.size() != 1)
        return Result::internalError(QStringLiteral("%1 studies for accession number %2 has been found")
                                         .arg(studies.size())
                                         .arg(parameters.texts.accessionNumber));
    study = linkStudyFromJson(studies.first().toObject());
    if (study.studyInstanceUid.isEmpty())
        return Result::internalError("empty study uid");
    return Result();
}

Result openRemoteLinkStudy(HttpRequestController *controller, int ownerId, const PacsServer &server,
                           LinkStudyTexts &texts, const NodeSession &storageNodeSession, qint64 pageContextId,
                           qint64 &remoteStudyId)
{
    if (!server.isValid())
        return Result::internalError("no pacs server for the linked study");
    QJsonObject body;
    insertServer(body, ownerId, server);
    QUrlQuery query;
    // The node session id and the page context are passed as query items, and empty texts are left
    // out.
    query.addQueryItem(QStringLiteral("session"), QString::number(storageNodeSession.second));
    query.addQueryItem(QStringLiteral("pageContext"), QString::number(pageContextId));
    const QPair<QString, QString> items[] = {{QStringLiteral("study"), texts.studyUid},
                                             {QStringLiteral("accessionNumber"), texts.accessionNumber},
                                             {QStringLiteral("series"), texts.seriesUid}};
    for (const auto &item : items) {
        if (!item.second.isEmpty())
            addQueryItem(query, item.first, item.second);
    }
    const HttpReply reply =
        postJson(storageNodeSession.first, QStringLiteral("/remote/study/create"), query, body, controller);
    if (reply.status >= 400) {
        if (reply.status == 404)
            return Result::notFound(reply.body);
        return Result::internalError(QByteArrayLiteral("failed to open the linked remote study: ") + reply.body);
    }
    const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
    // The id is read as a double, and -1 when absent; any id of 0 or below is an error.
    const qint64 id = qint64(answer.value(QStringLiteral("id")).toDouble(-1));
    if (id <= 0)
        return Result::internalError("no remote study id for the linked study");
    remoteStudyId = id;
    if (texts.studyUid.isEmpty())
        texts.studyUid = answer.value(QStringLiteral("studyUid")).toString();
    return Result::created();
}

} // namespace Control
} // namespace Nimbra
