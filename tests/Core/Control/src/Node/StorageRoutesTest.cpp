/*
 * Checks, request by request, what the control side's storage and remote DICOM routes answer, what
 * they forward to a recorded storage or render role and which event they queue. ForwardingTest
 * supplies sessions a and b, the recorded roles, canned replies through reply, and the calls,
 * events and lastQuery of each exchange. Each Case names one request and its expected outcome, and
 * run clears the records before sending it. Ids that one session creates through the roles (data
 * contexts, uploads, imports, remote contexts) are then passed by the other session, or forged in
 * a query, to show they are refused or overwritten before anything is forwarded.
 */
#include "Http/HttpTypes.h"
#include "Settings/Configuration.h"
#include "Http/ControlRoutes.h"
#include "Session/SessionManager.h"

#include "ForwardingFixture.h"

#include <QJsonDocument>

using namespace Nimbra;

namespace {

// One browser request: what the control side answers, what reaches the
// storage role and which event is queued.
struct Case
{
    int method;
    QString path;
    QByteArray body;
    int status;
    // The exact body the browser gets back, whether it comes from the control side or from the
    // role.
    QByteArray reply;
    QString forwarded; // empty: nothing reaches a role
    QString event;     // empty: no event
    // Raw request header lines such as "Range: bytes=100-\r\n"; none by default.
    QByteArray headers = QByteArray();
};

class StorageRoutesTest : public ForwardingTest
{
protected:
    void SetUp() override
    {
        ForwardingTest::SetUp();
        // The render role path behind /render/data, which dataContext() uses to create data
        // contexts.
        recordRole(NodeType::Render, QStringLiteral("/dataContext/create"));
        // Every storage role path these tests expect; a forwarded call shows up in calls() as
        // "METHOD path query | body".
        for (const char *path :
             {"/upload/create", "/upload/status", "/upload/sort", "/upload/destroy", "/find/studies", "/find/study",
              "/find/series", "/request/study", "/unsubscribe/study", "/download/study", "/find/objects", "/find/tags",
              "/download/video", "/import/create", "/import", "/import/finish", "/import/close", "/remote/create",
              "/remote/close", "/remote/find/studies", "/remote/find/series", "/remote/find/studies/cancel",
              "/remote/study/create", "/remote/store/study", "/remote/download/series", "/remote/store/cancel",
              "/remote/upload/study", "/remote/upload/cancel", "/user/get/scu", "/user/add/scu", "/user/update/scu",
              "/user/remove/scu"})
            recordRole(NodeType::Storage, QLatin1String(path));
        // The storage role takes captures as POST only.
        for (const char *path : {"/capture/image", "/capture/pdf", "/capture/report"})
            recordRole(NodeType::Storage, QLatin1String(path), true);
        // Session a's storage session id as text, the one value every forwarded session item must
        // carry.
        sa = QString::number(a->storageSessionId());
    }

    void run(const Case &c, const std::shared_ptr<Control::Session> &session)
    {
        // Records are cleared first, so calls and events hold only this request's effects.
        clear();
        const Answer answer = request(c.method, c.path, session, c.body, c.headers);
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(c.method).arg(c.path, QString::fromUtf8(c.body)).toStdString());
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.reply);
        // At most one forwarded call is expected; on failure the joined list is printed.
        EXPECT_EQ(calls(), c.forwarded.isEmpty() ? QStringList() : QStringList{c.forwarded}) << calls().join('\n').toStdString();
        EXPECT_EQ(events(), c.event.isEmpty() ? QStringList() : QStringList{c.event});
    }

    void runAll(std::initializer_list<Case> cases, const std::shared_ptr<Control::Session> &session)
    {
        for (const Case &c : cases)
            run(c, session);
    }

    // Expects a status below 300 and reads "id" from the JSON answer; a body that is not JSON or
    // has no id yields 0.
    qint64 createdId(int method, const QString &path, const std::shared_ptr<Control::Session> &session,
                     const QByteArray &body = QByteArray())
    {
        const Answer answer = request(method, path, session, body);
        EXPECT_LT(answer.status, 300) << path.toStdString() << " " << answer.body.constData();
        return QJsonDocument::fromJson(answer.body).object().value("id").toVariant().toLongLong();
    }

    qint64 dataContext(const std::shared_ptr<Control::Session> &session)
    {
        // Goes through the recorded render role's /dataContext/create.
        return createdId(Http::Post, "/render/data", session);
    }

    QString sa;
};

} // namespace

TEST_F(StorageRoutesTest, SenderCreatesOnlyForTheSessionsDataContextsAndQueues)
{
    // Both sessions get a data context and an event queue, so the table below can pass one
    // session's ids as the other's.
    const qint64 dataA = dataContext(a);
    const qint64 dataB = dataContext(b);
    const qint64 queueA = eventQueue(a);
    const qint64 queueB = eventQueue(b);
    // The role answers with an empty body, so the sender id that createdId reads comes from the
    // control side's answer.
    reply("/upload/create", {201, "", ""});
    clear();
    const QString data = QString::number(dataA);
    const auto body = [&](const QString &extra) {
        return QStringLiteral(R"({"dataContextId": %1, "studyUid": "1.2", "seriesUid": "1.2.3"%2})").arg(data, extra).toUtf8();
    };
    // eventQueue is sent as queueA.9, yet the forwarded query carries queueA, so the fraction is
    // dropped; target becomes dst, and the extra x is not forwarded.
    const qint64 first = createdId(Http::Post, "/storage/sender", a,
                                   body(QStringLiteral(R"(, "eventQueue": %1.9, "target": "ECG", "x": 1)").arg(queueA)));
    // The forwarded body lists the data context's upload node plus series and study, and the query
    // carries page A's context.
    EXPECT_EQ(calls(), QStringList{QStringLiteral("POST /upload/create id=%1&session=%2&pageContext=%3&eventQueue=%4&dst=ECG | "
                                                  "{\n    \"nodes\": [\n        \"/dataContext/upload?id=%5\"\n    ],\n"
                                                  "    \"series\": \"1.2.3\",\n    \"study\": \"1.2\"\n}\n")
                                       .arg(first).arg(sa).arg(pageA).arg(queueA).arg(dataA)});
    EXPECT_EQ(events(), QStringList{QStringLiteral("context_created %1").arg(first)});

    const QString invalid = "unknown or invalid data context id";
    // 0, -5, 1.5 and the string "12" all get the same 400, and nothing is forwarded for them.
    runAll({
               {Http::Post, "/storage/sender", R"({"dataContextId": 0})", 400, invalid.toUtf8(), "", ""},
               {Http::Post, "/storage/sender", R"({"dataContextId": -5})", 400, invalid.toUtf8(), "", ""},
               {Http::Post, "/storage/sender", R"({"dataContextId": 1.5})", 400, invalid.toUtf8(), "", ""},
               {Http::Post, "/storage/sender", R"({"dataContextId": "12"})", 400, invalid.toUtf8(), "", ""},
               // Another session's data context, queue, user or import.
               {Http::Post, "/storage/sender", QStringLiteral(R"({"dataContextId": %1})").arg(dataB).toUtf8(), 404,
                "data context doesn't exists", "", ""},
               {Http::Post, "/storage/sender", body(QStringLiteral(R"(, "eventQueue": %1)").arg(queueB)), 403,
                "event queue from other session", "", ""},
               {Http::Post, "/storage/sender", body(R"(, "eventQueue": 987654)"), 404, "event queue not found", "", ""},
               {Http::Post, "/storage/sender", body(R"(, "sources": [{"type": "storage"}], "userId": 9)"), 404,
                "series node not found", "", ""},
               {Http::Post, "/storage/sender", body(R"(, "sources": [{"type": "receiver", "id": 77}])"), 404,
                "import context not found", "", ""},
               {Http::Post, "/storage/sender", QStringLiteral(R"({"dataContextId": %1, "pageContext": %2})").arg(dataA).arg(pageB).toUtf8(),
                403, "foreign session page context", "", ""},
           },
           a);
    // The queue refusal used an id up.
    const qint64 next = createdId(Http::Post, "/storage/sender", a, body(QString()));
    // The gap of three shows that ids handed to refused requests are not reused; for example,
    // first = 10 gives next = 13.
    EXPECT_EQ(next, first + 3);
}

TEST_F(StorageRoutesTest, SenderStatusSortAndDestroyReachOnlyHeldUploads)
{
    reply("/upload/create", {201, "", ""});
    // Each session creates one upload through its own data context; uploadB then serves as a
    // foreign id for session a.
    const qint64 upload = createdId(Http::Post, "/storage/sender", a,
                                    QStringLiteral(R"({"dataContextId": %1})").arg(dataContext(a)).toUtf8());
    const qint64 uploadB = createdId(Http::Post, "/storage/sender", b,
                                     QStringLiteral(R"({"dataContextId": %1})").arg(dataContext(b)).toUtf8());
    const QString own = QStringLiteral("/storage/sender/%1").arg(upload);
    const QString query = QStringLiteral("id=%1&session=%2").arg(upload).arg(sa);
    const QString id = QString::number(upload);
    // A non-object lastImage such as "x" is forwarded as {}, while an object goes as compact JSON;
    // each forwarded query starts with the upload id and a's storage session.
    runAll({
               {Http::Post, own, R"({"lastImage": "x"})", 200, "role body",
                "GET /upload/status " + query + "&lastImage={} | ", "get_upload_context " + id},
               {Http::Post, own + "/sort", R"({"sorting": "number", "lastObject": "1.2&3", "lastImage": {"uid": "9"}})",
                200, "role body", "GET /upload/sort " + query + R"(&lastObject=1.2&3&lastImage={"uid":"9"}&sorting=number | )",
                "sort_upload_context " + id},
               {Http::Post, QStringLiteral("/storage/sender/%1").arg(uploadB), "", 404, "upload context not found", "", ""},
               {Http::Delete, QStringLiteral("/storage/sender/%1/sort").arg(uploadB), "", 400,
                QStringLiteral("unknown storage request: DELETE sender/%1/sort").arg(uploadB).toUtf8(), "", ""},
               {Http::Post, "/storage/sender/abc", "", 400, "unable to convert request param #0: abc to long integer", "", ""},
               {Http::Delete, own, "", 200, "role body", "GET /upload/destroy " + query + " | ", "context_deleted " + id},
               // Destroyed: the id is no longer the session's.
               {Http::Delete, own, "", 404, "upload context not found", "", ""},
           },
           a);
    // The last forwarded call, the destroy, still carried a's storage session.
    EXPECT_EQ(QUrlQuery(lastQuery()).queryItemValue("session"), QString::number(a->storageSessionId()));
}

TEST_F(StorageRoutesTest, StudyListTakesTheSessionItemsOnlyFromTheControlSide)
{
    // However often and however spelt, the browser's session items never
    // reach the storage role.
    run({Http::Get, QStringLiteral("/storage/studies?session=1&session=%1&dummy=1&time-zone=UTC%2B1&sess%69on=3&dummy=2")
                        .arg(b->storageSessionId()),
         "", 200, "role body", "GET /find/studies time-zone=UTC+1&session=" + sa + " | ", "find_studies "},
        a);
    // sess%69on decodes to "session" and is dropped along with the literal session items and both
    // dummy items, so only sa remains.
    EXPECT_EQ(lastQuery().allQueryItemValues("session"), QStringList{sa});
    // time-zone is the only browser item forwarded, with its %2B decoded to '+'.
    EXPECT_EQ(lastQuery().queryItemValue("time-zone", QUrl::FullyDecoded), "UTC+1");
}

TEST_F(StorageRoutesTest, StudyRoutesCheckQueuesAndSourcesBeforeForwarding)
{
    const qint64 queueA = eventQueue(a);
    const qint64 queueB = eventQueue(b);
    const QString q = QString::number(queueA);
    // Every forwarded study request carries the study uid from the path and a's storage session.
    const QString study = "study=1.2.3&session=" + sa;
    // The request body gains userId 5 though the browser sent none. Unsubscribe paths end in a
    // data source, then an import id (0 passes, 12 is unknown), then a queue whose owner is
    // checked. Methods that no route takes get a 400 naming the method and path.
    runAll({
               {Http::Get, "/storage/studies/1.2.3", "", 200, "role body", "GET /find/study " + study + " | ", "find_study "},
               {Http::Get, "/storage/studies/1.2.3/series", "", 200, "role body", "GET /find/series " + study + " | ",
                "find_series "},
               {Http::Post, "/storage/studies/1.2.3/request", "", 200, "role body",
                "POST /request/study " + study + " | {\n    \"userId\": 5\n}\n", "get_study "},
               {Http::Post, "/storage/studies/1.2.3/request", QStringLiteral(R"({"eventQueue": %1})").arg(queueB).toUtf8(), 403,
                "event queue from other session", "", ""},
               {Http::Post, "/storage/studies/1.2.3/request", R"({"sources": [{"type": "remote", "id": 4}]})", 404,
                "remote study context not found", "", ""},
               {Http::Post, "/storage/studies/1.2.3/request", R"({"sources": [{"type": "storage", "userId": 9}]})", 404,
                "series node not found", "", ""},
               {Http::Delete, "/storage/studies/1.2.3/request/storage", "", 200, "role body",
                "GET /unsubscribe/study " + study + "&dataSource=storage | ", "unsubscribe_study_from_event_queue "},
               {Http::Delete, "/storage/studies/1.2.3/request/receiver/0/" + q, "", 200, "role body",
                "GET /unsubscribe/study " + study + "&dataSource=receiver&eventQueue=" + q + " | ",
                "unsubscribe_study_from_event_queue "},
               {Http::Delete, "/storage/studies/1.2.3/request/receiver/12", "", 404, "import context not found", "", ""},
               {Http::Delete, QStringLiteral("/storage/studies/1.2.3/request/storage/0/%1").arg(queueB), "", 403,
                "event queue from other session", "", ""},
               {Http::Delete, "/storage/studies/1.2.3/request/storage/x/y", "", 400,
                "unable to convert request param #3: y to long integer", "", ""},
               {Http::Get, "/storage/studies/1.2.3/download?dataSourceUserId=9", "", 403, "study export is not allowed", "",
                ""},
               {Http::Post, "/storage/studies", "", 400, "unknown storage request: POST studies", "", ""},
               {Http::Get, "/storage/studies/1.2.3/request", "", 400, "unknown storage request: GET studies/1.2.3/request",
                "", ""},
               {Http::Head, "/storage/x", "", 400, "unknown storage request: HEAD x", "", ""},
           },
           a);
}

TEST_F(StorageRoutesTest, DownloadsWriteStraightIntoTheBrowsersResponse)
{
    // Canned role replies with their own status and headers; the browser must get that status and
    // body unchanged.
    reply("/download/study", {200, "zip bytes", "Content-Type: application/zip\r\n"});
    reply("/download/video", {206, "video", "Content-Range: bytes 100-104/105\r\n"});
    const QString video = "/storage/studies/s/series/r/objects/1.9/video";
    // dataSourceId=99 is replaced by source id 5 and the empty name is dropped. A Range of
    // bytes=100- becomes start=100&end=-1, bytes=0-99,200-299 keeps only the first range, and a
    // unit other than bytes gets a 400 without forwarding.
    runAll({
               {Http::Get, "/storage/studies/1.2/download?name=&dataSource=storage&dataSourceId=99", "", 200, "zip bytes",
                "POST /download/study study=1.2&session=" + sa + " | {\n    \"sources\": [\n        {\n"
                "            \"id\": 5,\n            \"type\": \"storage\"\n        }\n    ]\n}\n",
                "download_study ", "X: 1\r\n"},
               {Http::Get, video, "", 206, "video", "GET /download/video session=" + sa + "&object=1.9&start=100&end=-1 | ",
                "download_video ", "Range: bytes=100-\r\n"},
               {Http::Get, video, "", 206, "video", "GET /download/video session=" + sa + "&object=1.9&start=0&end=99 | ",
                "download_video ", "Range: bytes=0-99,200-299\r\n"},
               {Http::Get, video, "", 400, "invalid content range", "", "", "Range: items=0-1\r\n"},
           },
           a);
}

TEST_F(StorageRoutesTest, ObjectRoutesCheckTheEventQueueOwnerAndTheSource)
{
    const qint64 queueA = eventQueue(a);
    const qint64 queueB = eventQueue(b);
    const QString objects = "/storage/studies/1.2/series/1.2.3/objects";
    // The forwarded query runs study, session, series, and tag requests add the object uid.
    const QString query = "study=1.2&session=" + sa + "&series=1.2.3";
    // Without data source items, sources holds one empty object; dataSource=remote with
    // dataSourceId=0 names the type but no id. A foreign user id gets 404 for objects but 403 for
    // tags.
    runAll({
               {Http::Get, objects, "", 200, "role body", "POST /find/objects " + query + " | {\n    \"sources\": [\n        {\n"
                "        }\n    ]\n}\n", "find_objects "},
               {Http::Get, objects + "?eventQueue=" + QString::number(queueA) + "&dataSource=remote&dataSourceId=0", "", 200,
                "role body", "POST /find/objects " + query + " | {\n    \"eventQueue\": " + QString::number(queueA) +
                ",\n    \"sources\": [\n        {\n            \"type\": \"remote\"\n        }\n    ]\n}\n", "find_objects "},
               // Another page's socket would get this study's events.
               {Http::Get, objects + "?eventQueue=" + QString::number(queueB), "", 403, "event queue from other session", "", ""},
               {Http::Get, objects + "?eventQueue=x", "", 400, "unable to convert request param #2: x to long integer", "", ""},
               {Http::Get, objects + "?dataSource=receiver&dataSourceId=3", "", 404, "import context not found", "", ""},
               {Http::Get, objects + "?dataSourceUserId=9", "", 404, "series node not found", "", ""},
               {Http::Get, objects + "/1.2.3.4/tags?dataSourceUserId=9", "", 403, "not allowed", "", ""},
               {Http::Get, objects + "/1.2.3.4/tags", "", 200, "role body",
                "POST /find/tags " + query + "&object=1.2.3.4 | {\n    \"sources\": [\n        {\n        }\n    ]\n}\n",
                "get_object_tags "},
           },
           a);
}

TEST_F(StorageRoutesTest, ImportsAreOpenedUploadedStoredAndClosedOnlyByTheirSession)
{
    reply("/import/create", {201, "ignored", ""});
    const qint64 import = createdId(Http::Post, "/storage/receiver", a);
    // importB, opened by session b, serves below as a foreign id for session a.
    const qint64 importB = createdId(Http::Post, "/storage/receiver", b);
    const QString id = QString::number(import);
    const QString own = "/storage/receiver/" + id;
    const QString query = "id=" + id + "&session=" + sa;
    // position is forwarded as cdPosition, the encoded password arrives decoded as p&w=d+, and
    // /store forwards /import/finish.
    runAll({
               {Http::Post, own + "?type=zip&position=7&password=p%26w%3Dd%2B", "PK", 200, "role body",
                "POST /import " + query + "&type=zip&cdPosition=7&password=p&w=d+ | PK", "import_file " + id},
               {Http::Post, own + "?position=x&store=1", "", 400, "unable to convert request param #2: x to long integer",
                "", ""},
               {Http::Post, own + "/store", "", 200, "role body", "GET /import/finish " + query + " | ",
                "store_imported_files " + id},
               {Http::Post, QStringLiteral("/storage/receiver/%1").arg(importB), "x", 404, "import context not found", "", ""},
               {Http::Delete, QStringLiteral("/storage/receiver/%1").arg(importB), "", 404, "import context not found", "", ""},
               {Http::Delete, own + "?store=yes", "", 400, "unable to convert request param #1: yes to boolean", "", ""},
               {Http::Get, "/storage/receiver", "", 400, "unknown storage request: GET receiver", "", ""},
           },
           a);
    // The last forwarded call was /import/finish, which must carry no password.
    EXPECT_EQ(lastQuery().queryItemValue("password", QUrl::FullyDecoded), QString());

    // A failed store is returned; the close still goes, and drops the id.
    reply("/import/finish", {400, "no files imported so far", ""});
    clear();
    const Answer closed = request(Http::Delete, own + "?store=TRUE", a);
    EXPECT_EQ(closed.status, 400);
    EXPECT_EQ(closed.body, "no files imported so far");
    // Finish and close are both forwarded in that order, yet no event is queued for the failed
    // store.
    EXPECT_EQ(calls(), (QStringList{"GET /import/finish " + query + " | ", "GET /import/close " + query + " | "}));
    EXPECT_TRUE(events().isEmpty());
    // The close dropped the id even though its store step failed.
    EXPECT_EQ(request(Http::Post, own + "/store", a).body, "import context not found");
}

TEST_F(StorageRoutesTest, QueryValuesReachTheRoleByteForByte)
{
    // One value with every character a query could split or escape: '&', '=', '+', a space, an
    // encoded percent, a non-ASCII letter, '/', '?' and '#'.
    const QString value = QStringLiteral("A&B=C+D %25 é/?#");
    const QByteArray body = value.toUtf8();
    run({Http::Post, "/user/settings/scu", body, 200, "role body", "GET /user/add/scu session=" + sa + "&scu=" + value + " | ",
         "set_user_scu_ae_title "},
        a);
    EXPECT_EQ(lastQuery().queryItemValue("scu", QUrl::FullyDecoded), value);
    // Only two items, session and scu, arrive, so the value was not split at its '&' or '='.
    EXPECT_EQ(lastQuery().queryItems().size(), 2);
    // The old title comes from the path, with %26 decoded to '&', and the new one from the body.
    run({Http::Put, "/user/settings/scu/OLD%26AE", body, 200, "role body",
         "GET /user/update/scu session=" + sa + "&scu=OLD&AE&update=" + value + " | ", "update_user_scu_ae_title "},
        a);
    EXPECT_EQ(lastQuery().queryItemValue("scu", QUrl::FullyDecoded), "OLD&AE");
    EXPECT_EQ(lastQuery().queryItemValue("update", QUrl::FullyDecoded), value);
}

TEST_F(StorageRoutesTest, CapturesForwardTheirSeriesAndSourceItems)
{
    const QString session = "session=" + sa;
    // From the first URL only study and sourceSeries are forwarded, dropping sourceInstance,
    // sourceFrame and x. With series=9, the source instance, class and frame go too, and
    // dataSourceId=3 gains dataSource=storage. An HTML Content-Type adds type=html, text/plain is
    // refused, and the report's storage source gets dataSourceId 5 from the control side.
    runAll({
               {Http::Post, "/storage/capture/image?study=1.2&sourceSeries=1.2.3&sourceInstance=1.2.3.4&sourceFrame=0&x=1",
                "png", 200, "role body", "POST /capture/image " + session + "&study=1.2&sourceSeries=1.2.3 | png",
                "create_secondary_capture_image "},
               {Http::Post, "/storage/capture/image?study=1.2&series=9&sourceInstance=i&sourceClass=c&sourceFrame=0&dataSourceId=3",
                "png", 200, "role body", "POST /capture/image " + session +
                "&dataSource=storage&dataSourceId=3&study=1.2&series=9&sourceInstance=i&sourceClass=c&sourceFrame=0 | png",
                "create_secondary_capture_image "},
               {Http::Post, "/storage/capture/image?series=9", "png", 400, "invalid capture params", "", ""},
               {Http::Post, "/storage/capture/image?study=1.2&modality=OT&dataSource=remote&dataSourceId=5", "png", 404,
                "remote study context not found", "", ""},
               {Http::Post, "/storage/capture/pdf?title=T%26C&study=1.2&modality=DOC", "<p/>", 200, "role body",
                "POST /capture/pdf " + session + "&title=T&C&study=1.2&modality=DOC&type=html | <p/>",
                "create_secondary_capture_pdf ", "Content-Type: text/html; charset=utf-8\r\n"},
               {Http::Post, "/storage/capture/pdf?study=1.2", "%PDF", 400, "unsupported document type", "", "",
                "Content-Type: text/plain\r\n"},
               {Http::Post, "/storage/capture/report?study=1.2&dataSource=storage", "text", 200, "role body",
                "POST /capture/report " + session + "&dataSource=storage&dataSourceId=5&study=1.2 | text", "save_report "},
               // No body: a GET, which the storage role does not take.
               {Http::Post, "/storage/capture/report?study=1.2", "", 400, "unknown request", "", ""},
               {Http::Get, "/storage/capture/image", "", 400, "unknown storage request: GET capture/image", "", ""},
           },
           a);
}

TEST_F(StorageRoutesTest, RemoteContextsAreReachedOnlyByTheSessionThatOpenedThem)
{
    reply("/remote/create", {201, R"({"id": 1})", ""});
    // "Personal" and "personal" both create a context, so the server type is matched whatever its
    // case.
    const qint64 pacs = createdId(Http::Post, "/remote/dicom", a, R"({"type": "Personal", "name": "mine"})");
    const qint64 pacsB = createdId(Http::Post, "/remote/dicom", b, R"({"type": "personal", "name": "theirs"})");
    const qint64 queueA = eventQueue(a);
    const qint64 queueB = eventQueue(b);
    const QString p = QString::number(pacs);
    const QString q = QString::number(queueA);
    // The id 42 that the role returns from the series search becomes session a's study context,
    // and 7 from the upload becomes a's upload context.
    reply("/remote/find/series", {201, R"({"id": 42})", ""});
    reply("/remote/upload/study", {200, R"({"id": 7})", ""});
    const QString session = "session=" + sa;
    // The browser's session, remoteContext and second eventQueue are replaced, and events carry
    // the remote context id. A foreign pacs context gets 404 even with a's own queue, and after
    // the close the same context id is unknown.
    runAll({
               {Http::Post, "/remote/dicom", "{}", 400, "unknown server type", "", ""},
               // The checked context and queue are the ones the storage role gets.
               {Http::Get, "/remote/dicom/" + p + "/studies?session=1&patient-name=A%26B&remoteContext=" +
                               QString::number(pacsB) + "&eventQueue=" + q + "&eventQueue=" + QString::number(queueB),
                "", 200, "role body",
                "GET /remote/find/studies patient-name=A&B&" + session + "&remoteContext=" + p + "&eventQueue=" + q + " | ",
                "find_studies " + p},
               {Http::Get, "/remote/dicom/" + p + "/studies?eventQueue=" + QString::number(queueB), "", 403,
                "event queue from other session", "", ""},
               {Http::Get, QStringLiteral("/remote/dicom/%1/studies?eventQueue=%2").arg(pacsB).arg(queueA), "", 404,
                "pacs server context not found", "", ""},
               {Http::Post, QStringLiteral("/remote/dicom/%1/studies/stop").arg(pacsB), "", 404,
                "pacs server context not found", "", ""},
               {Http::Get, "/remote/dicom/" + p + "/studies/1.2/series?eventQueue=" + q, "", 201, R"({"id": 42})",
                "GET /remote/find/series study=1.2&" + session + "&remoteContext=" + p + "&eventQueue=" + q + " | ",
                "find_series " + p},
               // The remote study context the storage role handed out is now the session's.
               {Http::Post, "/remote/dicom/store/study/42?eventQueue=" + q, R"(["1.2.3"])", 200, "role body",
                "POST /remote/store/study " + session + "&studyContext=42&eventQueue=" + q + R"( | ["1.2.3"])",
                "store_study 42"},
               {Http::Post, "/remote/dicom/store/study/43?eventQueue=" + q, "", 404, "remote study context not found", "", ""},
               {Http::Post, "/remote/dicom/download/study/42/series/1.2.3?eventQueue=" + q, "", 200, "role body",
                "GET /remote/download/series " + session + "&studyContext=42&series=1.2.3&eventQueue=" + q + " | ",
                "download_series 42"},
               {Http::Delete, "/remote/dicom/store/study/42/task/3", "", 200, "role body",
                "GET /remote/store/cancel " + session + "&studyContext=42&task=3 | ", "cancel_store_task 42"},
               {Http::Post, "/remote/dicom/upload/study/1.2?eventQueue=" + q, R"({"series": ["s"]})", 400,
                "unknown server type", "", ""},
               {Http::Post, "/remote/dicom/upload/study/1.2?eventQueue=" + q,
                R"({"server": {"type": "personal", "name": "N"}, "series": ["s"]})", 200, R"({"id": 7})",
                "POST /remote/upload/study " + session + "&study=1.2&eventQueue=" + q +
                    " | {\n    \"series\": [\n        \"s\"\n    ],\n    \"server_name\": \"N\"\n}\n",
                "upload_study "},
               {Http::Delete, "/remote/dicom/upload/8", "", 404, "study upload context not found", "", ""},
               {Http::Delete, "/remote/dicom/upload/7", "", 200, "role body",
                "GET /remote/upload/cancel " + session + "&studyUploadContext=7 | ", "cancel_upload_study 7"},
               {Http::Delete, "/remote/dicom/" + p, "", 200, "role body",
                "GET /remote/close " + session + "&remoteContext=" + p + " | ", "context_deleted " + p},
               {Http::Delete, "/remote/dicom/" + p, "", 404, "pacs server context not found", "", ""},
           },
           a);
    // B's study context 42 was never B's.
    EXPECT_EQ(request(Http::Post, "/remote/dicom/download/study/42/series/1?eventQueue=" + QString::number(queueB), b).body,
              "remote study context not found");
}

TEST_F(StorageRoutesTest, SessionClassesGuardTheRoutesThatNeedThem)
{
    // A study-view session whose storage session id is taken from nextSessionId only so that it is
    // distinct.
    auto view = std::make_shared<TestStudyViewSession>(Control::nextSessionId());
    view->setStorageSessionId(Control::nextSessionId());
    ASSERT_EQ(Control::addSession(view).kind, Result::Created);
    const QByteArray refused = R"({"error":"invalidSessionType","message":""})";
    // Each of these routes refuses a study-view session with 403 invalidSessionType before
    // forwarding anything.
    for (const auto &[method, path] : std::initializer_list<std::pair<int, QString>>{
             {Http::Get, "/storage/studies"},
             {Http::Get, "/storage/studies/1.2"},
             {Http::Post, "/storage/receiver"},
             {Http::Post, "/storage/capture/report"},
             {Http::Get, "/user/settings/scu"},
             {Http::Post, "/remote/dicom"},
         }) {
        clear();
        const Answer answer = request(method, path, view);
        EXPECT_EQ(answer.status, 403) << path.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(answer.body).object().value("error").toString(), "invalidSessionType")
            << path.toStdString();
        EXPECT_TRUE(calls().isEmpty());
    }
    clear();
    // The series route accepts this session class and forwards exactly once.
    EXPECT_EQ(request(Http::Get, "/storage/studies/1.2/series", view).status, 200);
    EXPECT_EQ(calls().size(), 1);
}

TEST_F(StorageRoutesTest, UploadAndCaptureRoutesKeepTheirOwnBodyLimits)
{
    // Routes are cleared and registered again after the limits change, so the requests below meet
    // a 10-byte import limit and a 20-byte capture limit.
    Control::clearRoutes();
    Configuration::setMaxImportedFileSize(10);
    Configuration::setMaxCapturedFileSize(20);
    Control::registerRoutes();
    reply("/import/create", {201, "", ""});
    const QString import = QStringLiteral("/storage/receiver/%1").arg(createdId(Http::Post, "/storage/receiver", a));
    clear();
    // 11 bytes exceed the import limit by one and get 413, while exactly 10 bytes pass.
    EXPECT_EQ(request(Http::Post, import, a, QByteArray(11, 'x')).status, 413);
    EXPECT_EQ(request(Http::Post, import, a, QByteArray(10, 'x')).status, 200);
    // The capture route keeps its own limit of 20, not the import limit.
    EXPECT_EQ(request(Http::Post, "/storage/capture/report?study=1", a, QByteArray(21, 'x')).status, 413);
    EXPECT_EQ(request(Http::Post, "/storage/capture/report?study=1", a, QByteArray(20, 'x')).status, 200);
    // Only the two bodies within their limits were forwarded, because the import create was
    // cleared beforehand.
    EXPECT_EQ(calls().size(), 2);
}
