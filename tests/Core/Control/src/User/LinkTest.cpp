/*
 * Exercises study view links through the control server's HTTP routes: creating them, looking them
 * up without a session, logging in and joining with their queries, and listing them. Each link
 * yields an anonymised query, a personal query that adds a deanonymization token, and a download
 * query that adds a download token after that. A login's reply is checked through the
 * local-storage actions it grants and through the resulting session's access to the owner's data.
 * Storage-node traffic is scripted or recorded, and the tests read back the calls and bodies it
 * received. `StudyData` reuses the same fixture for document, reference and removal routes.
 */
#include "UserApiFixture.h"

#include "Http/HttpRequestParser.h"
#include "Node/Forwarding.h"
#include "Session/Session.h"
#include "Session/SessionManager.h"
#include "Settings/Configuration.h"
#include "User/StudyViewLinkRoutes.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>
#include <QRegularExpression>
#include <QUrlQuery>

using namespace Nimbra;

namespace {

class Links : public UserApiTest
{
protected:
    QString studyUid() const { return ctSmallStudy().value("uid").toString(); }

    // Creates a link owned by "user" for the small CT study, on behalf of a logged-in user.
    QJsonObject userLink() { return createLink(loginUser(), {{"user", "user"}}, ctSmallStudy()); }

    static QString token(const QString &query, const QString &item)
    {
        return QUrlQuery(query).queryItemValue(item);
    }

    // Reads the action names granted for local storage from a login reply. A missing path gives an
    // empty list.
    static QStringList localActions(const QJsonObject &reply)
    {
        QStringList actions;
        const QJsonArray array = reply["features"]["viewer"]["data-sources"]["local-storage"]["actions"].toArray();
        for (const QJsonValue &value : array)
            actions.append(value.toString());
        return actions;
    }

    // The items returned by a login carry the new session's id as "sessionId", which is used to
    // look the session up.
    std::shared_ptr<Control::Session> sessionOf(const QString &items)
    {
        return Control::findSession(QUrlQuery(items).queryItemValue("sessionId").toLongLong());
    }
};

// The actions of an anonymised view. Personal access adds the document and report viewers, and
// download adds "export-zip" on top of either.
const QStringList anonymousActions{"open-waveform", "open-image", "open-volume", "open-mpr", "open-video"};
const QStringList personalActions =
    anonymousActions + QStringList{"open-dicom-tags", "open-sr", "open-pdf", "open-report"};

} // namespace

TEST_P(Links, EachQueryOpensExactlyItsRights)
{
    const QJsonObject queries = userLink();
    const QString anonymized = queries.value("anonymized_link_query").toString();
    const QString personal = queries.value("link_query").toString();
    const QString download = queries.value("download_link_query").toString();
    const QString linkToken = token(anonymized, "link");
    const QString deanonymizationToken = token(personal, "deanonymization");
    const QString downloadToken = token(download, "download");
    // Each token is 22 characters drawn from letters, digits, '_' and '-'.
    const QRegularExpression shape("^[A-Za-z0-9_-]{22}$");
    for (const QString &value : {linkToken, deanonymizationToken, downloadToken})
        EXPECT_TRUE(shape.match(value).hasMatch()) << value.toStdString();
    EXPECT_EQ(QSet<QString>({linkToken, deanonymizationToken, downloadToken}).size(), 3);
    // The three queries nest: the personal query is the anonymised one plus its token, and the
    // download query is the personal one plus the download token.
    EXPECT_EQ(personal, anonymized + "&deanonymization=" + deanonymizationToken);
    EXPECT_EQ(download, personal + "&download=" + downloadToken);

    struct Case { QString query; QStringList actions; bool anonymized; };
    // The download token alone grants export-zip but keeps the view anonymised. Tokens are
    // compared case-sensitively, so a lowercased token counts as wrong.
    const Case cases[] = {
        {anonymized, anonymousActions, true},
        {personal, personalActions, false},
        {anonymized + "&download=" + downloadToken, anonymousActions + QStringList{"export-zip"}, true},
        {download, personalActions + QStringList{"export-zip"}, false},
        // Wrong or empty tokens fall back to the anonymised view without an error.
        {anonymized + "&deanonymization=" + downloadToken + "&download=" + deanonymizationToken, anonymousActions, true},
        {anonymized + "&deanonymization=&download=", anonymousActions, true},
        {anonymized + "&deanonymization=" + deanonymizationToken.toLower(), anonymousActions, true},
    };
    for (const Case &c : cases) {
        // The recorded node calls are cleared so the storage create checked below belongs to this
        // case's login.
        NodeStandIns::clearCalls();
        QJsonObject reply;
        const QString items = loginLink(c.query, &reply);
        EXPECT_EQ(localActions(reply), c.actions) << c.query.toStdString();
        EXPECT_EQ(reply.value("studyUid").toString(), studyUid());
        EXPECT_EQ(reply.value("ownerId").toInt(-1), 1);
        // The stored parameters come back without tokens, owner or server.
        EXPECT_EQ(reply.value("params").toObject().keys(), QStringList{"studyUid"});
        const auto session = sessionOf(items);
        ASSERT_TRUE(session);
        // A link session is not any user's own session, so its user id is 0, while access to owner
        // 1's storage source depends on the token.
        EXPECT_EQ(session->userId(), 0);
        EXPECT_EQ(session->hasPersonalDataAccess(1, studyUid(), DataSource(qint64(1))), !c.anonymized);
        // The storage-node session opens the study with its anonymisation.
        const QString create = NodeStandIns::calls().filter("storage /session/create").value(0);
        EXPECT_TRUE(create.contains("user=0")) << create.toStdString();
    }
}

TEST_P(Links, TheSessionlessLookupNeverShowsTokens)
{
    // Extra parameters are stored with the link. The lookup below returns "note" but drops "user".
    const QJsonObject queries = createLink(loginUser(), {{"user", "user"}, {"seriesUid", "1.2.3"}, {"note", "x"}},
                                           ctSmallStudy());
    const QString personal = queries.value("link_query").toString();
    // A GET on /link needs no session. Even the download query, which carries every token, gets a
    // description without any token in it.
    const ControlAnswer described = controlRequest(Http::Get, "/link?" + queries.value("download_link_query").toString());
    ASSERT_EQ(described.status, 200) << described.body.constData();
    EXPECT_FALSE(described.body.contains(token(personal, "deanonymization").toUtf8()));
    EXPECT_FALSE(described.body.contains(token(queries.value("download_link_query").toString(), "download").toUtf8()));
    const QJsonObject reply = described.json();
    EXPECT_EQ(reply.value("studyUid").toString(), studyUid());
    EXPECT_EQ(reply.value("seriesUid").toString(), "1.2.3");
    EXPECT_FALSE(reply.contains("ownerId"));
    EXPECT_EQ(reply.value("params").toObject().value("note").toString(), "x");
    EXPECT_FALSE(reply.value("params").toObject().contains("user"));

    // A token of the right shape that was never issued is not found.
    EXPECT_EQ(controlRequest(Http::Get, "/link?link=AAAAAAAAAAAAAAAAAAAAAA").error(), "linkNotFound");
    // Another case is another token.
    const QString linkToken = token(personal, "link");
    // Lowercasing makes a different token, which is not found, unless the token is already all
    // lowercase.
    EXPECT_EQ(controlRequest(Http::Get, "/link?link=" + linkToken.toLower()).status,
              linkToken.toLower() == linkToken ? 200 : 404);
    EXPECT_EQ(controlRequest(Http::Get, "/link?link=").error(), "linkNotFound");
}

TEST_P(Links, CreationRefusesWhatItCannotStore)
{
    const QString user = loginUser();
    // A second user, "other", is inserted so that a link made out to someone other than the caller
    // can be tried.
    ASSERT_TRUE(exec("insert into USERS (LOGIN, PASSWORD_HASH, PASSWORD_SALT, STORAGE_NODE_ID, STATUS) "
                     "values ('other', 'x', 'y', 1, 1)"));
    struct Case { const char *name; QJsonObject params; QJsonObject study; int status; QString answer; };
    // Creation needs a study uid or accession number. It refuses when the link's parameters
    // contradict the study, when the owner does not exist or is the administrator, and when the
    // owner is not the caller.
    const Case cases[] = {
        {"no study", {{"user", "user"}}, {}, 400, "studyIdentifierRequired"},
        {"uid differs", {{"user", "user"}, {"studyUid", "1.2"}}, ctSmallStudy(), 400, "study uid differs"},
        {"accession differs", {{"user", "user"}, {"accessionNumber", "A"}}, {{"accessionNumber", "B"}}, 400,
         "accession number differs"},
        {"unknown owner", {{"user", "nobody"}}, ctSmallStudy(), 404, "userNotFound"},
        // The administrator's row is no link owner.
        {"administrator", {{"user", "admin"}}, ctSmallStudy(), 404, "userNotFound"},
        {"foreign owner", {{"user", "other"}}, ctSmallStudy(), 403, "link to foreign user is not allowed"},
    };
    for (const Case &c : cases) {
        const ControlAnswer created = post(user, "/link", {{"params", c.params}, {"study", c.study}});
        EXPECT_EQ(created.status, c.status) << c.name;
        // Some refusals carry a JSON error code and others a plain-text body, so whichever is
        // present is compared.
        EXPECT_EQ(created.error().isEmpty() ? QString::fromUtf8(created.body) : created.error(), c.answer) << c.name;
    }
    // No refused creation may leave a row behind.
    EXPECT_EQ(count("STUDY_VIEW_LINK"), 0);

    // A caller's tokens are replaced; an accession number alone is kept.
    const QJsonObject queries =
        createLink(user, {{"user", "user"}, {"deanon", "mine"}, {"download", "mine"}, {"accessionNumber", "A"}}, {});
    EXPECT_FALSE(queries.value("download_link_query").toString().contains("mine"));
    EXPECT_EQ(column("select PARAMS_JSON from STUDY_VIEW_LINK").value(0).count("mine"), 0);
}

TEST_P(Links, WithoutPersonalDataTheDownloadQueryCarriesNoDeanonymizationToken)
{
    // With deanonymisation denied but download allowed, no personal query is issued and the
    // download query builds directly on the anonymised one.
    const Result created = Control::createStudyViewLink(
        1, {{"params", QJsonObject{{"user", "user"}}}, {"study", ctSmallStudy()}},
        RequestPermissions(1, {{"deanon", false}, {"download", true}}));
    ASSERT_EQ(created.kind, Result::Ok);
    const QJsonObject queries = QJsonDocument::fromJson(created.body).object();
    EXPECT_FALSE(queries.contains("link_query"));
    const QString download = queries.value("download_link_query").toString();
    EXPECT_FALSE(download.contains("deanonymization="));
    EXPECT_TRUE(download.startsWith(queries.value("anonymized_link_query").toString() + "&download="));

    QJsonObject reply;
    loginLink(download, &reply);
    // That download query grants export without personal data.
    EXPECT_EQ(localActions(reply), anonymousActions + QStringList{"export-zip"});
}

TEST_P(Links, SearchListsTheOwnersLinksNewestFirst)
{
    const QString user = loginUser();
    QStringList tokens;
    for (int i = 0; i < 3; ++i) {
        QJsonObject study = ctSmallStudy();
        study["patient"] = QJsonObject{{"id", "P"}, {"name", QStringLiteral("Name%1").arg(i)}};
        // Prepending keeps the list newest first, matching the order expected from the search.
        tokens.prepend(token(createLink(user, {{"user", "user"}}, study).value("anonymized_link_query").toString(), "link"));
        // Creation times count in whole seconds, so the pause gives each link a distinct time to
        // sort by.
        QThread::msleep(1100);
    }
    const ControlAnswer all = post(user, "/user/links", {});
    ASSERT_EQ(all.status, 200) << all.body.constData();
    const QJsonArray items = QJsonDocument::fromJson(all.body).array();
    ASSERT_EQ(items.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i]["uuid"].toString(), tokens[i]);
        EXPECT_FALSE(items[i].toObject().contains("userId"));
        EXPECT_FALSE(items[i].toObject().contains("comment"));
    }
    EXPECT_EQ(items[0]["study"]["patient"]["name"].toString(), "Name2");

    // Offset and count page through the newest-first list, so offset 1 with count 1 returns the
    // second newest link.
    const ControlAnswer page = post(user, "/user/links", {{"offset", 1}, {"count", 1}});
    EXPECT_EQ(QJsonDocument::fromJson(page.body).array().first()["uuid"].toString(), tokens[1]);
    const ControlAnswer filtered = post(user, "/user/links", {{"study", QJsonObject{{"patient", QJsonObject{{"name", "Name1"}}}}}});
    EXPECT_EQ(QJsonDocument::fromJson(filtered.body).array().size(), 1);
    // An offset equal to the number of links is refused as an invalid start, and a negative offset
    // gets status 400.
    EXPECT_EQ(QString::fromUtf8(post(user, "/user/links", {{"offset", 3}}).body), "invalid start offset");
    EXPECT_EQ(post(user, "/user/links", {{"offset", -1}}).status, 400);
}

TEST_P(Links, AnAccessionNumberIsLookedUpExactlyBeforeTheSession)
{
    const QJsonObject queries = createLink(loginUser(), {{"user", "user"}, {"accessionNumber", "A1"}}, {});
    const QString link = queries.value("link_query").toString();
    const QByteArray one = QJsonDocument(QJsonArray{ctSmallStudy()}).toJson();

    struct Case { int status; QByteArray body; int answer; QString text; };
    // The accession number must match exactly one study. Two or zero matches give 500, a 204 from
    // storage means the study was not found (404), and a storage error is passed on with its body.
    const Case cases[] = {
        {200, QJsonDocument(QJsonArray{ctSmallStudy(), ctSmallStudy()}).toJson(), 500,
         "2 studies for accession number A1 has been found"},
        {200, "[]", 500, "0 studies for accession number A1 has been found"},
        {204, QByteArray(), 404, "study not found"},
        {500, "broken", 500, "failed to find study by accession number: broken"},
    };
    for (const Case &c : cases) {
        ScriptedStorage::reply("/filter/studies", c.status, c.body);
        // Each refusal happens before a session is created.
        const ControlAnswer refused = controlRequest(Http::Post, "/session?" + link, "{}");
        EXPECT_EQ(refused.status, c.answer);
        EXPECT_EQ(QString::fromUtf8(refused.body), c.text);
    }
    ScriptedStorage::reply("/filter/studies", 200, one);
    QJsonObject reply;
    loginLink(link, &reply);
    EXPECT_EQ(reply.value("studyUid").toString(), studyUid());
    // The last filter sent to storage is checked: it searches owner 1's studies for an exact,
    // case-sensitive match of the accession number.
    const QJsonObject filter = QJsonDocument::fromJson(ScriptedStorage::bodies("/filter/studies").last().toUtf8()).object();
    EXPECT_EQ(filter.value("user_id").toInt(), 1);
    const QJsonObject accession = filter["filter"]["accessionNumber"].toObject();
    EXPECT_EQ(accession.value("value").toString(), "A1");
    EXPECT_EQ(accession["policy"]["text_pattern_mode"].toString(), "equal");
    EXPECT_TRUE(accession["policy"]["case_sensitive"].toBool());
}

TEST_P(Links, ASharedServerLinkOpensItsRemoteStudy)
{
    // The PACS server named "P" uses C-GET, which the storage request below receives as mode
    // "cget".
    ASSERT_TRUE(exec("insert into PACS_SERVER (NAME, RETRIEVE_MODE, SCP_AE_TITLE, SCP_ADDRESS, SCP_PORT, "
                     "CHARACTER_SET, TRACE_REQUESTS) values ('P', 'C-GET', 'PEER', '127.0.0.1', 104, 'utf8', false)"));
    const QJsonObject queries = createLink(loginUser(), {{"pacsServer", "P"}}, ctSmallStudy());
    ScriptedStorage::reply("/remote/study/create", 201, R"({"id": 42, "studyUid": "1.2.840.1"})");
    QJsonObject reply;
    const QString items = loginLink(queries.value("link_query").toString(), &reply);
    EXPECT_EQ(reply.value("remoteStudyId").toInt(), 42);
    // A link to a shared server has no owning user, so the owner id is 0.
    EXPECT_EQ(reply.value("ownerId").toInt(-1), 0);
    const QJsonObject create =
        QJsonDocument::fromJson(ScriptedStorage::bodies("/remote/study/create").value(0).toUtf8()).object();
    EXPECT_EQ(create["server"]["name"].toString(), "P");
    EXPECT_EQ(create["server"]["mode"].toString(), "cget");
    EXPECT_TRUE(ScriptedStorage::queries("/remote/study/create").value(0).contains("&study=" + studyUid()));
    const auto session = sessionOf(items);
    ASSERT_TRUE(session);
    // The remote study is registered with personal access and held by the session, and exactly one
    // study open went to the storage node.
    EXPECT_TRUE(session->hasPersonalDataAccess(0, studyUid(), DataSource("remote", 42)));
    EXPECT_EQ(Control::checkHeld(*session, Control::HeldContext::RemoteStudy, 42).kind, Result::Ok);
    EXPECT_EQ(NodeStandIns::calls().filter("storage /session/study").size(), 1);

    // A storage role that cannot open the study fails the login.
    ScriptedStorage::reply("/remote/study/create", 404, "remote server not found");
    // When the storage role cannot create the remote study, its 404 becomes the status of the
    // login.
    const ControlAnswer refused = controlRequest(Http::Post, "/session?" + queries.value("link_query").toString(), "{}");
    EXPECT_EQ(refused.status, 404);
}

TEST_P(Links, ParameterLinksFollowThePolicy)
{
    const QString query = "studyUid=" + studyUid() + "&user=user";
    // Links built from plain parameters are refused under the starting policy.
    EXPECT_EQ(controlRequest(Http::Post, "/session?" + query, "{}").error(), "sessionTypeProhibited");
    struct Case { LinkByParamsPolicy policy; QStringList actions; };
    const Case cases[] = {
        {LinkByParamsPolicy::Anonymized, anonymousActions},
        {LinkByParamsPolicy::Allowed, personalActions},
        {LinkByParamsPolicy::Download, personalActions + QStringList{"export-zip"}},
    };
    // Each policy widens what a parameter link grants: anonymised only, then personal data, then
    // personal data with export.
    for (const Case &c : cases) {
        Configuration::setLinkByParamsPolicy(c.policy);
        QJsonObject reply;
        loginLink(query, &reply);
        EXPECT_EQ(localActions(reply), c.actions);
    }
    // A study uid without an owner or server gives no study source, and an owner without a study
    // identifier is refused.
    EXPECT_EQ(controlRequest(Http::Post, "/session?studyUid=1.2", "{}").error(), "invalidStudySource");
    EXPECT_EQ(controlRequest(Http::Post, "/session?user=user", "{}").error(), "studyIdentifierRequired");
    ASSERT_TRUE(exec("update USERS set STATUS=0 where ID=1"));
    // A disabled owner refuses the login.
    EXPECT_EQ(QString::fromUtf8(controlRequest(Http::Post, "/session?" + query, "{}").body), "link owner is disabled");
}

TEST_P(Links, AJoinThatStorageRefusesKeepsNothing)
{
    const QJsonObject queries = userLink();
    const QString demo = loginDemo();
    const auto session = sessionOf(demo);
    ASSERT_TRUE(session);
    const qint64 firstPage = session->pageContextId();

    // The storage node refuses to open the study, so the join must fail with storageNodeError.
    NodeStandIns::fail("storage /session/study", 500);
    const ControlAnswer refused = request(Http::Post, demo, "/session/join?" + queries.value("link_query").toString(), "{}");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.error(), "storageNodeError");
    // The page context made for the study is gone with its mirrors.
    QElapsedTimer waited;
    waited.start();
    // The page context is closed after the reply, so this polls for its close call for up to 5 s.
    while (NodeStandIns::calls().filter("storage /pageContext/close").isEmpty() && waited.elapsed() < 5000)
        QThread::msleep(5);
    EXPECT_FALSE(NodeStandIns::calls().filter("storage /pageContext/close").isEmpty());
    // The demo account is not the owner: the user's study needs a registration.
    EXPECT_FALSE(session->hasPersonalDataAccess(1, studyUid(), DataSource(qint64(1))));

    NodeStandIns::reset();
    const ControlAnswer joined = request(Http::Post, demo, "/session/join?" + queries.value("link_query").toString(), "{}");
    ASSERT_EQ(joined.status, 200) << joined.body.constData();
    // A successful join opens a new page context and grants personal access, but no export,
    // because the personal query carries no download token.
    EXPECT_NE(joined.json().value("pageContext").toVariant().toLongLong(), firstPage);
    EXPECT_EQ(localActions(joined.json()), personalActions);
    EXPECT_TRUE(session->hasPersonalDataAccess(1, studyUid(), DataSource(qint64(1))));
    EXPECT_FALSE(session->hasStudyExportAccess(1, studyUid(), DataSource(qint64(1))));
}

INSTANTIATE_FOR_EVERY_DIALECT(Links);

namespace {

class StudyData : public Links
{
};

} // namespace

TEST_P(StudyData, DocumentsNeedPersonalDataAndReferencesNeedHeldContexts)
{
    const QJsonObject queries = userLink();
    const QString anonymous = loginLink(queries.value("anonymized_link_query").toString());
    const QString personal = loginLink(queries.value("link_query").toString());
    // A PDF request names owner 1's data through its dataSourceUserId parameter.
    const QString pdf = "/storage/studies/" + studyUid() + "/series/1.2/objects/1.2.3/pdf?dataSourceUserId=1";
    ScriptedStorage::reply("/find/pdf", 200, "%PDF");
    // An anonymised session is refused before storage is asked, so no body reaches /find/pdf.
    const ControlAnswer hidden = request(Http::Get, anonymous, pdf);
    EXPECT_EQ(hidden.status, 403);
    EXPECT_EQ(hidden.body, "not allowed");
    EXPECT_TRUE(ScriptedStorage::bodies("/find/pdf").isEmpty());
    ASSERT_EQ(request(Http::Get, personal, pdf).status, 200);
    // For a personal session, storage is asked to search only owner 1's storage source, for the
    // object named in the path.
    EXPECT_EQ(QJsonDocument::fromJson(ScriptedStorage::bodies("/find/pdf").value(0).toUtf8()).object(),
              QJsonObject({{"sources", QJsonArray{QJsonObject{{"type", "storage"}, {"id", 1}}}}}));
    EXPECT_TRUE(ScriptedStorage::queries("/find/pdf").value(0).contains("object=1.2.3"));

    const QString user = loginUser();
    const auto own = sessionOf(user);
    ASSERT_TRUE(own);
    const qint64 page = own->pageContextId();
    const qint64 foreignPage = sessionOf(personal)->pageContextId();
    struct Case { QString path; int status; QByteArray answer; };
    // A reference needs the named page context to exist and to belong to the caller's session, and
    // also needs the remote or import context to be held by that session. A parameter that is not
    // an integer is refused with its value in the error.
    const Case cases[] = {
        {QStringLiteral("/pagecontext/%1/reference/remote/7").arg(page), 404, "remote study context not found"},
        {QStringLiteral("/pagecontext/%1/reference/receiver/7").arg(page), 404, "import context not found"},
        {QStringLiteral("/pagecontext/%1/reference/remote/7").arg(foreignPage), 403, "foreign session page context"},
        {"/pagecontext/999999/reference/remote/7", 404, "page context not found"},
        {QStringLiteral("/pagecontext/x/reference/remote/7?userId=y"), 400, "unable to convert request param #3: y to integer"},
    };
    for (const Case &c : cases) {
        const ControlAnswer answer = request(Http::Post, user, c.path);
        EXPECT_EQ(answer.status, c.status) << c.path.toStdString();
        EXPECT_EQ(answer.body, c.answer) << c.path.toStdString();
    }
    // None of the refused requests reached storage.
    EXPECT_TRUE(ScriptedStorage::queries("/add/reference").isEmpty());
    // Holding remote study 7 makes the same reference succeed and get removed again.
    Control::holdContext(*own, Control::HeldContext::RemoteStudy, 7, 1);
    ASSERT_EQ(request(Http::Post, user, QStringLiteral("/pagecontext/%1/reference/remote/7").arg(page)).status, 200);
    EXPECT_TRUE(ScriptedStorage::queries("/add/reference").value(0).endsWith(
        QStringLiteral("pageContext=%1&dataSource=remote&dataSourceId=7").arg(page)));
    ASSERT_EQ(request(Http::Delete, user, QStringLiteral("/pagecontext/%1/reference/remote/7").arg(page)).status, 200);
}

TEST_P(StudyData, RemovalsTakeFullUserSessionsOnly)
{
    const QString demo = loginDemo();
    for (const QString &path : {QStringLiteral("/storage/studies/1.2"), QStringLiteral("/storage/studies/1.2/series/3")}) {
        // A demo session may not remove studies or series, and storage is never asked.
        const ControlAnswer refused = request(Http::Delete, demo, path);
        EXPECT_EQ(refused.status, 403);
        EXPECT_EQ(refused.error(), "invalidSessionType");
    }
    EXPECT_TRUE(ScriptedStorage::queries("/remove/study").isEmpty());
    const QString user = loginUser();
    ScriptedStorage::reply("/remove/study", 404, R"({"error":"studyNotFound"})");
    // For a full user session, storage's error code is passed back to the caller.
    EXPECT_EQ(request(Http::Delete, user, "/storage/studies/1.2").error(), "studyNotFound");
    ScriptedStorage::reply("/remove/series", 200, R"({"studyRemoved":true})");
    EXPECT_TRUE(request(Http::Delete, user, "/storage/studies/1.2/series/3").json().value("studyRemoved").toBool());
    // A series removal passes on whether the whole study went with it, and it sends the study and
    // the session to storage.
    EXPECT_TRUE(ScriptedStorage::queries("/remove/series").value(0).startsWith("study=1.2&session="));
}

INSTANTIATE_FOR_EVERY_DIALECT(StudyData);
