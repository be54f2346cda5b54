/*
 * Drives the storage service's /remote routes through the RemoteTest fixture's request helpers and
 * checks each reply's status and body. The first test takes a PACS server context through
 * creation, lookup, cancel and close. The second opens a remote study context twice and then
 * probes it from another user's session. The third starts a study upload to a local socket that
 * never answers, then cancels it. createPage(2, 2, 11, 21) sets up a second session's page 11 and
 * event queue 21 partway through each test, and the case tables run in order because later rows
 * depend on contexts made by earlier ones.
 */
#include "Remote/RemoteFixture.h"

#include "SampleFiles.h"
#include "StorageModel/DicomStudyList.h"
#include "StorageWriter/StorageWriter.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>

using namespace Nimbra;
using namespace Nimbra::Storage;
using namespace Nimbra::Storage::Testing;

namespace {

using StorageTest::ctStudy;

// Serializes without whitespace so the object can be sent as a request body.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// An empty subclass that gives the parameterized suite its own name over the RemoteTest fixture.
class RemoteRoutesTest : public RemoteTest
{
};

// Each test in this file runs once, against SQLite only.
INSTANTIATE_TEST_SUITE_P(Sqlite, RemoteRoutesTest, ::testing::Values(Dialect{"SQLite", DatabaseType::Sqlite}));

TEST_P(RemoteRoutesTest, PacsServerContextsNeedAServerAPageOfTheSessionAndAFreeId)
{
    // Page 11 belongs to the other session, so the fourth create row must be refused with 403.
    createPage(2, 2, 11, 21);
    const QByteArray server = compact(serverBody());
    // One request: its query, its body, the expected HTTP status, and the expected body (a JSON
    // document when the status is 201).
    struct Case
    {
        QString query;
        QByteArray body;
        int status;
        QByteArray text;
    };
    // The rows must stay in this order. The 201 row is the only one that creates context 5, and
    // the last row repeats that id, so it must get the duplicate error. Page 99 does not exist,
    // and "[1]" is valid JSON but not an object.
    const Case cases[] = {
        {"id=5&pageContext=10", "{}", 400, "no pacs server specified"},
        {"id=5&pageContext=10", R"({"server":{"host":"h"}})", 400, "invalid PACS server data"},
        {"id=5&pageContext=99", server, 500, "page context not found"},
        {"id=5&pageContext=11", server, 403, "foreign session page context"},
        {"id=5&pageContext=10", "[1]", 400, "json object expected"},
        {"id=5&pageContext=10", server, 201, R"({"id":5})"},
        {"id=5&pageContext=10", server, 500, "pacs server context with such id already exists"},
    };
    for (const Case &c : cases) {
        const StorageReply reply = request("/remote/create", c.query, c.body);
        EXPECT_EQ(reply.status, c.status) << c.query.toStdString() << " " << c.body.constData();
        // The success body is compared as parsed JSON, so key order and spacing don't matter.
        // Error bodies are plain text and compared byte for byte.
        if (c.status == 201)
            EXPECT_EQ(QJsonDocument::fromJson(reply.body), QJsonDocument::fromJson(c.text));
        else
            EXPECT_EQ(reply.body, c.text) << c.query.toStdString() << " " << c.body.constData();
    }

    // Lookups of context 5: without a remoteContext item, with the unknown id 77, and from session
    // 2, which does not own it.
    const Case lookups[] = {
        {"session=1&eventQueue=20", {}, 400, "no remote context id specified"},
        {"session=1&eventQueue=20&remoteContext=77", {}, 400, "pacs server context not found"},
        {"session=2&eventQueue=21&remoteContext=5", {}, 403, "foreign session pacs server context"},
    };
    for (const Case &c : lookups) {
        const StorageReply reply = storageRequest("/remote/find/studies", c.query);
        EXPECT_EQ(reply.status, c.status) << c.query.toStdString();
        EXPECT_EQ(reply.body, c.text) << c.query.toStdString();
    }
    // Cancel and close both succeed once. A second close no longer finds the context, which shows
    // that close removed it.
    EXPECT_EQ(request("/remote/find/studies/cancel", "remoteContext=5").status, 200);
    EXPECT_EQ(request("/remote/close", "remoteContext=5").status, 200);
    EXPECT_EQ(request("/remote/close", "remoteContext=5").body, "pacs server context not found");
}

TEST_P(RemoteRoutesTest, ARemoteStudyOpensOnceAndOnlyForItsUser)
{
    const QByteArray server = compact(serverBody());
    // Without a study item the route answers 400 with plain text. An unknown study UID gets 404
    // with a JSON error object instead.
    const StorageReply noStudy = request("/remote/study/create", "pageContext=10", server);
    EXPECT_EQ(noStudy.status, 400);
    EXPECT_EQ(noStudy.body, "no valid study identifier");
    const StorageReply unknown = request("/remote/study/create", "pageContext=10&study=1.2.3.4.5.6.7", server);
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(QJsonDocument::fromJson(unknown.body).object().value("error"), "studyNotFound");

    const StorageReply first = request("/remote/study/create", "pageContext=10&study=" + ctStudy, server);
    ASSERT_EQ(first.status, 200) << first.body.constData();
    const QJsonObject opened = QJsonDocument::fromJson(first.body).object();
    EXPECT_EQ(opened.value("studyUid").toString(), ctStudy);
    // Opening the same study again must return the first context's id, not a new context.
    const StorageReply second = request("/remote/study/create", "pageContext=10&study=" + ctStudy, server);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(second.body).object().value("id"), opened.value("id"));

    // A common server's study context still belongs to the user it works for.
    createPage(2, 2, 11, 21);
    // The id is read from JSON and passed through a 64-bit integer so the query carries a plain
    // integer.
    const QString studyContext = QStringLiteral("studyContext=%1").arg(opened.value("id").toVariant().toLongLong());
    const StorageReply foreign = storageRequest("/remote/download/series",
                                                "session=2&eventQueue=21&series=1.2.3&" + studyContext);
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, "foreign user remote study context");
    // The owner reaches the context but series 1.2.3 is not in the study, so the answer is 404.
    // Storing that series reports the missing id in the body. The unknown context 999 is reported
    // as not found.
    const StorageReply missing = request("/remote/download/series", "eventQueue=20&series=1.2.3&" + studyContext);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "no such series in the study");
    const StorageReply badTask = request("/remote/store/study", "eventQueue=20&" + studyContext, "[\"1.2.3\"]");
    EXPECT_EQ(badTask.status, 404);
    EXPECT_EQ(badTask.body, "no such series: 1.2.3");
    EXPECT_EQ(request("/remote/download/series", "eventQueue=20&series=1.2.3&studyContext=999").body,
              "remote study context not found");
}

TEST_P(RemoteRoutesTest, AStudyUploadBelongsToItsUserAndStopsWhenCanceled)
{
    // CT_small is written into storage first, so the upload of ctStudy below has a stored study to
    // send. Both steps must succeed or the test stops.
    DicomStudyList list(1);
    AddFileResult added;
    ASSERT_TRUE(list.addFile(StorageTest::ctSmallPath(), ObjectState(ObjectState::Imported), added, nullptr));
    ASSERT_EQ(Writer::storeStudyList(list, 1, nullptr, nullptr, nullptr).kind, Result::Ok);

    // Listens on a port the OS picks on localhost. The test never reads from or answers this
    // socket, so the upload keeps running until it is canceled.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QByteArray server = compact(QJsonObject{
        {"server", QJsonObject{{"name", "silent"}, {"scp", "SILENT"}, {"host", "127.0.0.1"},
                               {"port", int(silent.serverPort())}}}});
    // An unknown study UID is refused with 404 before any upload starts.
    const StorageReply unknown = request("/remote/upload/study", "eventQueue=20&study=1.2.3.4", server);
    EXPECT_EQ(unknown.status, 404) << unknown.body.constData();

    const StorageReply started = request("/remote/upload/study", "eventQueue=20&study=" + ctStudy, server);
    ASSERT_EQ(started.status, 201) << started.body.constData();
    const QString id = QString::number(QJsonDocument::fromJson(started.body).object().value("id").toInt());
    // The second session exists only so that its cancel can be refused as foreign.
    createPage(2, 2, 11, 21);
    const StorageReply foreign = storageRequest("/remote/upload/cancel", "session=2&studyUploadContext=" + id);
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, "foreign user study upload context");
    // The owner's cancel succeeds once. The repeat gets 404, so canceling removes the upload
    // context.
    EXPECT_EQ(request("/remote/upload/cancel", "studyUploadContext=" + id).status, 200);
    const StorageReply gone = request("/remote/upload/cancel", "studyUploadContext=" + id);
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, "study upload context not found");
}

} // namespace
