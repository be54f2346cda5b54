/*
 * Exercises the storage service's study routes end to end against every database dialect: find,
 * request, remove, filter, add and remove reference, and unsubscribe. SetUp stores CT_small, a PDF
 * wrapped into CT_small's series, and MR_small, then opens the three sessions the class comment
 * describes. Each later request names its session in the query. Most tests run a table of cases
 * through storageRequest and compare status and body; where data is removed they also check
 * folders and row counts. The context tests make import and remote study contexts directly and
 * compare their use counts, to show which routes take a reference and which give one back.
 */
#include "Sessions/StorageRoleFixture.h"
#include "StorageDatabase/StorageTablesFixture.h"

#include "SampleFiles.h"

#include "Context/ContextManager.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/Network/StudyListRecord.h"
#include "Import/ImportContext.h"
#include "Query/PacsServer.h"
#include "Remote/RemoteStudyContext.h"
#include "Remote/RemoteStudyContextManager.h"
#include "Sessions/StoragePageContext.h"
#include "StorageModel/DicomStudyList.h"
#include "StorageWriter/StorageWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

using namespace Nimbra;
using namespace Nimbra::Storage;
using namespace Nimbra::Storage::Testing;

namespace {

using StorageTest::ctStudy;
using StorageTest::ctSeries;
using StorageTest::mrStudy;
using StorageTest::mrSeries;

QJsonValue json(const StorageReply &reply)
{
    // An array body stays an array. Anything else, including a body that does not parse, becomes
    // an object, which is empty on failure.
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

QString errorWord(const StorageReply &reply)
{
    // Empty when the reply is not a JSON object or has no error key.
    return json(reply).toObject().value("error").toString();
}

// User 1 holds CT_small with a PDF in its series, and MR_small. Session 10
// is user 1's, 12 user 2's, and 11 a link session that sees the CT study
// of user 1 anonymized.
class StudyRoutes : public StorageTreeTest
{
protected:
    void SetUp() override
    {
        StorageTreeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        registerStorageRole();
        registered = true;

        // A minimal PDF is written to the scratch folder and wrapped by the pdf2dcm tool. The tool
        // must start and exit with 0, or SetUp fails.
        const QString pdf = folder.filePath("report.pdf");
        QFile pdfFile(pdf);
        ASSERT_TRUE(pdfFile.open(QIODevice::WriteOnly));
        pdfFile.write("%PDF-1.4\n1 0 obj<</Type/Catalog>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n");
        pdfFile.close();
        pdfObject = folder.filePath("report.dcm");
        ASSERT_EQ(QProcess::execute("pdf2dcm", {"+se", StorageTest::ctSmallPath(), pdf, pdfObject}), 0);
        // All three files go into one list. Later tests count one CT series holding two objects,
        // which shows the PDF object joins CT_small's series.
        store({StorageTest::ctSmallPath(), pdfObject, StorageTest::mrSmallPath()});

        ASSERT_EQ(storageRequest("/session/create", "id=10&user=1", "{}").status, 201);
        ASSERT_EQ(storageRequest("/session/create", "id=12&user=2", "{}").status, 201);
        // Session 11 belongs to user 0. Its body binds it to ctStudy in storage source 1 and
        // requires the study to be anonymized.
        const QJsonObject link{{"study", ctStudy},
                               {"dataSource", QJsonObject{{"type", "storage"}, {"id", 1}}},
                               {"anonymization", QJsonObject{{"study", QJsonObject{{"required", true}}}}}};
        ASSERT_EQ(storageRequest("/session/create", "id=11&user=0", QJsonDocument(link).toJson()).status, 201);
    }

    void TearDown() override
    {
        if (registered)
            unregisterStorageRole();
        StorageTreeTest::TearDown();
    }

    void store(const QStringList &paths)
    {
        // Each file must load into the list and the write must report no error, so a bad path
        // stops the test. Also used to add a second series after SetUp.
        DicomStudyList list(1);
        for (const QString &path : paths) {
            AddFileResult added;
            ASSERT_TRUE(list.addFile(path, ObjectState(ObjectState::Imported), added, nullptr)) << path.toStdString();
        }
        const Result stored = Writer::storeStudyList(list, 1, nullptr, nullptr, nullptr);
        ASSERT_FALSE(stored.isError()) << stored.body.toStdString();
    }

    QString studyFolder(const QString &studyUid)
    {
        const QString uidFolder = "/1/" + studyUid;
        // Walks every folder below the storage root and returns the first path that ends in
        // /1/<uid>, or an empty string if none does; the date levels above that part are not
        // assumed.
        QDirIterator it(storageRoot, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(uidFolder))
                return path;
        }
        return QString();
    }

    QStringList uids(const QJsonArray &array)
    {
        QStringList list;
        // Collects the uid key of each object, in array order.
        for (const QJsonValue &value : array)
            list.append(value.toObject().value("uid").toString());
        return list;
    }

    // A set, so that results are compared without regard to order.
    static QSet<QString> asSet(const QStringList &list) { return QSet<QString>(list.begin(), list.end()); }

    // Page 20 of session 10 with the event queue record 40.
    void createPageWithQueue()
    {
        // Both creations must answer 201; the import and the subscription test depend on page 20
        // and queue 40.
        ASSERT_EQ(storageRequest("/pageContext/create", "id=20&session=10").status, 201);
        ASSERT_EQ(storageRequest("/eventQueue/add", "id=40&session=10&pageContext=20").status, 201);
    }

    bool registered = false;
    QString pdfObject;
};

TEST_P(StudyRoutes, FindsTheStudiesOfTheSessionsUser)
{
    // With no filter, session 10 sees both of user 1's studies, and each is tagged with storage
    // source 1.
    const StorageReply all = storageRequest("/find/studies", "session=10");
    ASSERT_EQ(all.status, 200);
    const QJsonArray studies = json(all).toArray();
    EXPECT_EQ(asSet(uids(studies)), (QSet<QString>{ctStudy, mrStudy}));
    for (const QJsonValue &study : studies)
        EXPECT_EQ(study.toObject().value("source").toObject(), (QJsonObject{{"type", "storage"}, {"id", 1}}));

    // A body uid and a query modality combine. The MR modality with the CT uid finds nothing,
    // while the CT uid alone finds CT. Session 12 (user 2) finds none of user 1's studies.
    struct Case
    {
        const char *query;
        QByteArray body;
        QStringList found;
    } cases[] = {
        {"session=10&modality=CT||MR", {}, {ctStudy, mrStudy}},
        {"session=10&modality=MR", {}, {mrStudy}},
        {"session=10&modality=MR", QJsonDocument(QJsonObject{{"uid", ctStudy}}).toJson(), {}},
        {"session=10", QJsonDocument(QJsonObject{{"uid", ctStudy}}).toJson(), {ctStudy}},
        {"session=12", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query + c.body.toStdString());
        const StorageReply reply = storageRequest("/find/studies", c.query, c.body);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(asSet(uids(json(reply).toArray())), asSet(c.found));
    }

    // The one CT series holds the image and the PDF, so the study reports two objects.
    const StorageReply one = storageRequest("/find/study", "session=10&study=" + ctStudy);
    ASSERT_EQ(one.status, 200);
    EXPECT_EQ(json(one).toObject().value("seriesCount").toInt(), 1);
    EXPECT_EQ(json(one).toObject().value("objectCount").toInt(), 2);
    EXPECT_EQ(json(one).toObject().value("source").toObject(), (QJsonObject{{"type", "storage"}, {"id", 1}}));
    // The other user's session gets a studyNotFound error rather than the study.
    EXPECT_EQ(errorWord(storageRequest("/find/study", "session=12&study=" + ctStudy)), "studyNotFound");
}

TEST_P(StudyRoutes, RefusesSessionsAndBodiesItCannotUse)
{
    struct Case
    {
        const char *path;
        QString query;
        QByteArray body;
        int status;
        QByteArray text;
    } cases[] = {
        {"/find/studies", "session=11", {}, 400, "invalid storage session type"},
        {"/find/study", "session=11&study=" + ctStudy, {}, 400, "invalid storage session type"},
        {"/remove/series", "session=11&study=" + ctStudy + "&series=" + ctSeries, {}, 400,
         "invalid storage session type"},
        {"/find/studies", "", {}, 400, "no storage session specified"},
        {"/find/series", "session=10", {}, 400, "query item expected: study"},
        {"/find/objects", "session=10&study=1&series=2", "[1]", 400, "json object expected"},
        {"/find/objects", "session=99&study=1&series=2", "{}", 400, "session not found"},
        {"/find/objects", "session=10&study=" + mrStudy + "&series=" + ctSeries, "{}", 404, "no objects found"},
        // The link session sees its own study only.
        {"/find/series", "session=11&study=" + ctStudy, {}, 404, {}},
        {"/request/study", "session=11&study=" + mrStudy,
         QJsonDocument(QJsonObject{{"sources", QJsonArray{QJsonObject{{"type", "storage"}, {"id", 1}}}}}).toJson(), 403,
         "foreign user study"},
        {"/request/study", "session=10&study=" + ctStudy,
         QJsonDocument(QJsonObject{{"sources", QJsonArray{QJsonObject{{"type", "elsewhere"}, {"id", 1}}}}}).toJson(),
         400, "unknown data source type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + (" " + c.query).toStdString());
        const StorageReply reply = storageRequest(c.path, c.query, c.body);
        EXPECT_EQ(reply.status, c.status);
        // An empty expected text leaves the body unchecked and compares only the status.
        if (!c.text.isEmpty()) {
            EXPECT_EQ(reply.body, c.text);
        }
    }
    // The parser's message follows a fixed prefix, so only the prefix is compared.
    EXPECT_TRUE(storageRequest("/find/objects", "session=10&study=1&series=2", "{").body.startsWith("json parsing error: "));
}

TEST_P(StudyRoutes, ListsSeriesWithTheirKindsAndTheStudyPerSource)
{
    const StorageReply series = storageRequest("/find/series", "session=10&study=" + ctStudy);
    ASSERT_EQ(series.status, 200);
    const QJsonArray list = json(series).toArray();
    ASSERT_EQ(list.size(), 1);
    const QJsonObject ct = list.first().toObject();
    EXPECT_EQ(ct.value("uid").toString(), ctSeries);
    // The series counts its objects by kind (one image, one pdf), two in all, and both are stored.
    EXPECT_EQ(ct.value("types").toObject(), (QJsonObject{{"image", 1}, {"pdf", 1}}));
    EXPECT_EQ(ct.value("objectCount").toInt(), 2);
    EXPECT_EQ(ct.value("stored").toInt(), 2);

    // An empty body still yields a single storage source whose series list equals the /find/series
    // reply. Since no event queue was given, the reply has no eventQueue key.
    const StorageReply request = storageRequest("/request/study", "session=10&study=" + ctStudy, "{}");
    ASSERT_EQ(request.status, 200);
    const QJsonObject reply = json(request).toObject();
    EXPECT_EQ(reply.value("study").toObject().value("uid").toString(), ctStudy);
    EXPECT_EQ(reply.value("series").toArray(), list);
    const QJsonArray sources = reply.value("sources").toArray();
    ASSERT_EQ(sources.size(), 1);
    EXPECT_EQ(sources.first().toObject().value("type").toString(), "storage");
    EXPECT_EQ(sources.first().toObject().value("series").toArray(), list);
    EXPECT_FALSE(reply.contains("eventQueue"));

    const StorageReply objects = storageRequest("/find/objects", "session=10&study=" + ctStudy + "&series=" + ctSeries);
    ASSERT_EQ(objects.status, 200);
    QStringList classes;
    for (const QJsonValue &object : json(objects).toArray())
        classes.append(object.toObject().value("class").toString());
    // Sorted, so the comparison does not depend on the order the objects come back in.
    classes.sort();
    EXPECT_EQ(classes, (QStringList{"1.2.840.10008.5.1.4.1.1.104.1", "1.2.840.10008.5.1.4.1.1.2"}));
}

TEST_P(StudyRoutes, ShowsALinkSessionItsStudyAnonymized)
{
    const QByteArray body =
        QJsonDocument(QJsonObject{{"sources", QJsonArray{QJsonObject{{"type", "storage"}, {"id", 1}}}}}).toJson();
    const StorageReply own = storageRequest("/request/study", "session=10&study=" + ctStudy, body);
    const StorageReply link = storageRequest("/request/study", "session=11&study=" + ctStudy, body);
    ASSERT_EQ(link.status, 200);
    const QJsonObject ownPatient = json(own).toObject().value("study").toObject().value("patient").toObject();
    const QJsonObject linkPatient = json(link).toObject().value("study").toObject().value("patient").toObject();
    // The link session gets patient id and name replaced by Anonymous, while sex and birth date
    // match the owner's view. Sex must be non-empty there, or the equality check would prove
    // nothing.
    EXPECT_EQ(linkPatient.value("id").toString(), "Anonymous");
    EXPECT_EQ(linkPatient.value("name").toString(), "Anonymous");
    EXPECT_NE(ownPatient.value("name").toString(), "Anonymous");
    ASSERT_FALSE(ownPatient.value("sex").toString().isEmpty());
    EXPECT_EQ(linkPatient.value("sex"), ownPatient.value("sex"));
    EXPECT_EQ(linkPatient.value("dob"), ownPatient.value("dob"));
    // The copy of the study inside the source entry is anonymized as well.
    EXPECT_EQ(json(link).toObject().value("sources").toArray().first().toObject().value("study").toObject()
                  .value("patient").toObject().value("name").toString(), "Anonymous");
    // Its study's objects, through the source it was given.
    EXPECT_EQ(storageRequest("/find/objects", "session=11&study=" + ctStudy + "&series=" + ctSeries, body).status, 200);
}

TEST_P(StudyRoutes, RemovesTheLastSeriesWithItsStudy)
{
    // Checked at the end: no removal may log a failure to delete a file or folder.
    TestSupport::LogRecorder log;
    // A second CT series, so that removing one keeps the study.
    const QString second = folder.filePath("second.dcm");
    // The edited copy lands in series folder 1.2.3.4.5 of the same CT study, as the next
    // assertions check.
    StorageTest::modifiedCopy(StorageTest::ctSmallPath(), second,
                              {"-m", "(0020,000E)=1.2.3.4.5", "-m", "(0008,0018)=1.2.3.4.5.1"});
    store({second});
    // The folders are found before removal so that their absence can be checked afterwards.
    const QString ct = studyFolder(ctStudy);
    const QString mr = studyFolder(mrStudy);
    ASSERT_TRUE(QFileInfo::exists(ct + "/1.2.3.4.5"));
    ASSERT_TRUE(QFileInfo::exists(mr));

    struct Case
    {
        QString query;
        int status;
        QByteArray body;
    } cases[] = {
        {"session=12&study=" + mrStudy + "&series=" + mrSeries, 404, {}},
        {"session=10&study=" + mrStudy + "&series=" + ctSeries, 400, "invalid study uid"},
        {"session=10&study=" + ctStudy + "&series=1.2.3.4.5", 200, R"({"studyRemoved":false})"},
        {"session=10&study=" + mrStudy + "&series=" + mrSeries, 200, R"({"studyRemoved":true})"},
        {"session=10&study=" + mrStudy + "&series=" + mrSeries, 404, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const StorageReply reply = storageRequest("/remove/series", c.query);
        EXPECT_EQ(reply.status, c.status);
        // A body starting with { is compared as compact JSON, other non-empty bodies as text, and
        // an empty body is not checked.
        if (c.body.startsWith('{')) {
            EXPECT_EQ(QJsonDocument::fromJson(reply.body).toJson(QJsonDocument::Compact), c.body);
        } else if (!c.body.isEmpty()) {
            EXPECT_EQ(reply.body, c.body);
        }
    }
    // Afterwards the MR folder and the second CT series folder are gone, CT's first series folder
    // remains, and one study row and one series row are left.
    EXPECT_FALSE(QFileInfo::exists(mr));
    EXPECT_FALSE(QFileInfo::exists(ct + "/1.2.3.4.5"));
    EXPECT_TRUE(QFileInfo::exists(ct + "/" + ctSeries));
    EXPECT_EQ(count("select count(*) from DICOM_STUDY"), 1);
    EXPECT_EQ(count("select count(*) from DICOM_SERIES"), 1);
    EXPECT_EQ(json(storageRequest("/find/study", "session=10&study=" + ctStudy)).toObject().value("seriesCount").toInt(), 1);
    EXPECT_TRUE(log.messages(Tessal::Log::Error).filter("failed to remove").isEmpty());
}

TEST_P(StudyRoutes, FiltersTheStudiesOfTheUserTheBodyNames)
{
    // No session is named here; the body names user 1 and a filter on MR's uid. The unknown time
    // zone does not make the request fail.
    const StorageReply reply = storageRequest(
        "/filter/studies", "",
        QJsonDocument(QJsonObject{{"user_id", 1}, {"filter", QJsonObject{{"uid", mrStudy}}}, {"timeZone", "Nowhere/Else"}})
            .toJson());
    ASSERT_EQ(reply.status, 200);
    const QJsonArray studies = json(reply).toArray();
    EXPECT_EQ(uids(studies), QStringList{mrStudy});
    // Unlike /find/studies, filtered studies carry no source key.
    EXPECT_FALSE(studies.first().toObject().contains("source"));
    // A user with no studies gets an empty array, not an error.
    EXPECT_EQ(json(storageRequest("/filter/studies", "", R"({"user_id": 7})")).toArray(), QJsonArray());
}

// A page gives back only the uses it took; another page's stay.
TEST_P(StudyRoutes, GivesBackOnlyReferencesThePageHolds)
{
    // Pages 20 and 21 belong to session 10, page 22 to session 12.
    for (const char *page : {"id=20&session=10", "id=21&session=10", "id=22&session=12"})
        ASSERT_EQ(storageRequest("/pageContext/create", page).status, 201);
    ContextManager *imports = ContextManager::managerFor(ImportContext::staticTypeName());
    // Import context 7 is made on page 20 directly, and its use count at this point is the
    // baseline.
    ASSERT_TRUE(ImportContext::create(7, PageContext::find(20), 1, -1));
    const int uses = imports->useCount(7);

    struct Case
    {
        const char *path;
        const char *query;
        int status;
        QByteArray body;
        int usesAfter;
    } cases[] = {
        {"/add/reference", "session=10&dataSource=receiver&dataSourceId=7&pageContext=99", 500, "page context not found", 0},
        {"/add/reference", "session=10&dataSource=receiver&dataSourceId=7&pageContext=22", 403,
         "foreign session page context", 0},
        {"/add/reference", "session=10&dataSource=storage&dataSourceId=1&pageContext=20", 400,
         "invalid or unknown data source type", 0},
        {"/add/reference", "session=10&dataSource=receiver&dataSourceId=8&pageContext=20", 404, "import context not found", 0},
        {"/add/reference", "session=12&dataSource=receiver&dataSourceId=7&pageContext=22", 403,
         "foreign session import context", 0},
        {"/add/reference", "session=10&dataSource=receiver&dataSourceId=7&pageContext=20", 200, {}, 1},
        {"/remove/reference", "session=10&dataSource=receiver&dataSourceId=7&pageContext=21", 404, "reference not found", 1},
        {"/remove/reference", "session=10&dataSource=remote&dataSourceId=7&pageContext=20", 404,
         "remote study context not found", 1},
        {"/remove/reference", "session=10&dataSource=receiver&dataSourceId=7&pageContext=20", 200, {}, 0},
        {"/remove/reference", "session=10&dataSource=receiver&dataSourceId=7&pageContext=20", 404, "reference not found", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.query);
        const StorageReply reply = storageRequest(c.path, c.query);
        EXPECT_EQ(reply.status, c.status);
        // Every successful row answers with an empty body, and every error row with the text
        // listed.
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(imports->useCount(7), uses + c.usesAfter);
    }
}

// A remote study context of user 1 that holds the stored CT study, as the
// DICOM listener or a retrieval leaves one.
TEST_P(StudyRoutes, LooksUpStudiesOfRemoteStudyContexts)
{
    Tessal::Dicom::StudyListRecord record;
    // The record names only the study UID, which is enough for the context to hold ctStudy.
    record.studyInstanceUid = ctStudy;
    const PacsServer server = PacsServer::fromJson(
        QJsonObject{{"name", "pacs"}, {"scp", "PACS"}, {"host", "127.0.0.1"}, {"port", 1}, {"personal", true}});
    bool created = false;
    const std::shared_ptr<RemoteStudyContext> context =
        RemoteStudyContextManager::getOrCreate(1, record, server, 1, 1, &created);
    // The context is made directly rather than through a route, and it must be new here.
    ASSERT_TRUE(context && created);
    const QString id = QString::number(context->id());
    // Body that names this context as the only source.
    const QByteArray remote =
        QJsonDocument(QJsonObject{{"sources", QJsonArray{QJsonObject{{"type", "remote"}, {"id", context->id()}}}}})
            .toJson();
    ContextManager *manager = ContextManager::managerFor(RemoteStudyContext::staticTypeName());
    const int uses = manager->useCount(context->id());

    // Through the remote source, ctStudy is listed with a remote source and the CT series.
    const StorageReply request = storageRequest("/request/study", "session=10&study=" + ctStudy, remote);
    ASSERT_EQ(request.status, 200);
    const QJsonObject reply = json(request).toObject();
    EXPECT_EQ(reply.value("sources").toArray().first().toObject().value("type").toString(), "remote");
    EXPECT_EQ(uids(reply.value("series").toArray()), QStringList{ctSeries});

    struct Case
    {
        const char *path;
        QString query;
        int status;
        QByteArray text;
    } cases[] = {
        {"/request/study", "session=12&study=" + ctStudy, 403, "foreign user remote study context"},
        {"/request/study", "session=10&study=" + mrStudy, 400, "invalid context study uid"},
        {"/find/objects", "session=10&study=" + mrStudy + "&series=" + ctSeries, 400, "invalid study uid"},
        {"/find/objects", "session=12&study=" + mrStudy + "&series=" + ctSeries, 403,
         "foreign user remote study context"},
        {"/find/objects", "session=10&study=" + ctStudy + "&series=" + ctSeries, 200, {}},
        {"/add/reference", "session=12&dataSource=remote&dataSourceId=" + id + "&pageContext=22", 403,
         "foreign user remote study context"},
    };
    ASSERT_EQ(storageRequest("/pageContext/create", "id=20&session=10").status, 201);
    ASSERT_EQ(storageRequest("/pageContext/create", "id=22&session=12").status, 201);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + (" " + c.query).toStdString());
        // The /add/reference row (path starting with /a) sends no body; every other row sends the
        // remote source body.
        const StorageReply reply = storageRequest(c.path, c.query, c.path[1] == 'a' ? QByteArray() : remote);
        EXPECT_EQ(reply.status, c.status);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(reply.body, c.text);
        }
    }
    // None of these requests may leave a use on the context.
    EXPECT_EQ(manager->useCount(context->id()), uses);

    // A reference from page 20 raises the use count by one and removing it restores the count. A
    // second removal finds nothing and leaves the count alone.
    const QString reference = "session=10&dataSource=remote&dataSourceId=" + id + "&pageContext=20";
    ASSERT_EQ(storageRequest("/add/reference", reference).status, 200);
    EXPECT_EQ(manager->useCount(context->id()), uses + 1);
    ASSERT_EQ(storageRequest("/remove/reference", reference).status, 200);
    EXPECT_EQ(manager->useCount(context->id()), uses);
    EXPECT_EQ(storageRequest("/remove/reference", reference).body, "reference not found");
    EXPECT_EQ(manager->useCount(context->id()), uses);
}

// CT_small is stored and also in a running import of session 10's page.
TEST_P(StudyRoutes, ListsAStudyOfARunningImportOnceAsImported)
{
    createPageWithQueue();
    ASSERT_EQ(storageRequest("/import/create", "id=30&pageContext=20&session=10").status, 201);
    QFile ct(StorageTest::ctSmallPath());
    ASSERT_TRUE(ct.open(QIODevice::ReadOnly));
    // CT_small's bytes are posted to import 30, so ctStudy is both stored and part of a running
    // import.
    ASSERT_EQ(storageRequest("/import", "type=file&cdPosition=0&password=&id=30&session=10", ct.readAll()).status, 201);
    const QJsonObject receiver{{"type", "receiver"}, {"id", 30}};
    const QJsonObject storage{{"type", "storage"}, {"id", 1}};

    // Still two studies, not three: ctStudy is listed once with the receiver source, and MR with
    // storage.
    const QJsonArray studies = json(storageRequest("/find/studies", "session=10")).toArray();
    ASSERT_EQ(studies.size(), 2);
    for (const QJsonValue &study : studies) {
        const QJsonObject object = study.toObject();
        EXPECT_EQ(object.value("source").toObject(), object.value("uid") == ctStudy ? receiver : storage);
    }
    EXPECT_EQ(json(storageRequest("/find/study", "session=10&study=" + ctStudy)).toObject().value("source").toObject(),
              receiver);

    // Asking both sources with event queue 40 answers 201. The queue is echoed on the receiver
    // source and at the top level, but not on the storage source.
    const QByteArray both = QJsonDocument(QJsonObject{{"sources", QJsonArray{receiver, storage}}, {"eventQueue", 40}})
                                .toJson();
    const StorageReply request = storageRequest("/request/study", "session=10&study=" + ctStudy, both);
    EXPECT_EQ(request.status, 201);
    const QJsonObject reply = json(request).toObject();
    EXPECT_EQ(uids(reply.value("series").toArray()), QStringList{ctSeries});
    const QJsonArray sources = reply.value("sources").toArray();
    ASSERT_EQ(sources.size(), 2);
    EXPECT_EQ(sources.at(0).toObject().value("eventQueue").toInt(), 40);
    EXPECT_FALSE(sources.at(1).toObject().contains("eventQueue"));
    EXPECT_EQ(reply.value("eventQueue").toInt(), 40);

    // Storage is listed first, yet the single object returned shows the objects come from the
    // import.
    const StorageReply objects = storageRequest("/find/objects", "session=10&study=" + ctStudy + "&series=" + ctSeries,
                                                QJsonDocument(QJsonObject{{"sources", QJsonArray{storage, receiver}}}).toJson());
    ASSERT_EQ(objects.status, 200);
    // The import has only the image; the stored series also has the PDF.
    EXPECT_EQ(json(objects).toArray().size(), 1);

    // The request above made a receiver subscription on queue 40. It can be unsubscribed once; a
    // repeat gets a not-found body, and storage without a queue gets 404.
    const QString unsubscribe = "session=10&study=" + ctStudy + "&dataSource=receiver&eventQueue=40";
    EXPECT_EQ(storageRequest("/unsubscribe/study", unsubscribe).status, 200);
    EXPECT_EQ(storageRequest("/unsubscribe/study", unsubscribe).body, "study subscription not found");
    EXPECT_EQ(storageRequest("/unsubscribe/study", "session=10&study=" + ctStudy + "&dataSource=storage").status, 404);

    // Another session's import is not a source of this session's.
    ASSERT_EQ(storageRequest("/request/study", "session=12&study=" + ctStudy, both).body,
              "foreign user import context");
}

} // namespace

// Runs the suite once for each database dialect the fixture provides.
INSTANTIATE_FOR_EVERY_DIALECT(StudyRoutes);
