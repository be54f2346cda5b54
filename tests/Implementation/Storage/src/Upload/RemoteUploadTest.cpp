/*
 * Uploads the MR series of a study on the test PACS to the render role's data context 9 while the
 * study is still being retrieved. openMrStudy makes user 1's remote study context and announces
 * the series with one expected object. The test then posts an upload whose sources name storage
 * and that remote context, waits on event queue 20 for an end state and checks what reached the
 * render role. It also checks that a session of user 2 cannot name the same remote context.
 */
#include "Remote/RemoteFixture.h"
#include "SampleFiles.h"
#include "Upload/RenderRoleFixture.h"

#include "Dicom/Network/StudyListRecord.h"
#include "Remote/RemoteStudyContext.h"
#include "Remote/RemoteStudyContextManager.h"
#include "Render/Image.h"
#include "Render/RenderDataContext.h"
#include "StorageModel/DicomStudy.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Nimbra;
using namespace Nimbra::Storage;
using namespace Nimbra::Storage::Testing;

namespace {

using StorageTest::mrStudy;
using StorageTest::mrSeries;
using StorageTest::mrObject;

// A series of a study on the test PACS, uploaded while it is retrieved.
class RemoteUpload : public RemoteTest
{
protected:
    void SetUp() override
    {
        RemoteTest::SetUp();
        // RemoteTest may skip when no PACS is set up; the render role is then never made.
        if (IsSkipped() || HasFatalFailure())
            return;
        render = std::make_unique<RenderRole>();
    }

    void TearDown() override
    {
        // Only when a PACS was set up; clears the storage session contexts before the render role
        // is torn down.
        if (pacs)
            ContextManager::managerFor(QStringLiteral("StorageSession"))->clear();
        render.reset();
        RemoteTest::TearDown();
    }

    // User 1's context for the MR study, its one series announced by the PACS.
    std::shared_ptr<RemoteStudyContext> openMrStudy()
    {
        Tessal::Dicom::StudyListRecord record;
        record.studyInstanceUid = mrStudy;
        PacsServer server = PacsServer::fromJson(serverBody().value("server").toObject());
        // The AE title this side calls with, set before the context is made from this server.
        server.setScuAeTitle(QStringLiteral("VISTRELU1"));
        std::shared_ptr<RemoteStudyContext> context =
            RemoteStudyContextManager::getOrCreate(1, record, server, 0, 1, nullptr);
        SeriesRecord series;
        series.seriesUid = mrSeries;
        SeriesLoadingState loading;
        // Announces the series with one expected object, the count the test later finds uploaded.
        loading.expectedCount = 1;
        EXPECT_TRUE(context->study()->seriesForRecord(series, loading));
        return context;
    }

    static QByteArray body(qint64 remoteContext)
    {
        // Event queue 20, and a render node that targets data context 9; the sources list storage
        // id 1 first, then the remote context.
        return QJsonDocument(QJsonObject{{"nodes", QJsonArray{renderNode}},
                                         {"study", mrStudy},
                                         {"series", mrSeries},
                                         {"eventQueue", 20},
                                         {"sources", QJsonArray{QJsonObject{{"type", "storage"}, {"id", 1}},
                                                                QJsonObject{{"type", "remote"}, {"id", remoteContext}}}}})
            .toJson();
    }

    std::unique_ptr<RenderRole> render;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, RemoteUpload, ::testing::Values(Dialect{"SQLite", DatabaseType::Sqlite}));

TEST_P(RemoteUpload, ARemoteSourceRetrievesTheSeriesAndUploadsItsObjectsAsTheyArrive)
{
    const std::shared_ptr<RemoteStudyContext> context = openMrStudy();
    // The remote source comes first although the storage one is named first.
    const StorageReply created = request("/upload/create/", "id=40&pageContext=10", body(context->id()));
    ASSERT_EQ(created.status, 201) << created.body.constData();
    // Waits until some event on queue 20 has a state other than uploading, that is, until the
    // upload has ended.
    ASSERT_TRUE(events.waitFor(20, [](const QList<QJsonObject> &contents) {
        return std::any_of(contents.cbegin(), contents.cend(), [](const QJsonObject &content) {
            return content.contains("state") && content.value("state") != QJsonValue("uploading");
        });
    }));
    QJsonArray images;
    QString state;
    // Images may be spread over several events, so they are gathered; the last state seen wins.
    for (const QJsonObject &content : events.contents(20)) {
        for (const QJsonValue &image : content.value("images_uploaded").toArray())
            images.append(image);
        if (content.contains("state"))
            state = content.value("state").toString();
    }
    EXPECT_EQ(state, "finished");
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images.first().toObject().value("uid").toObject().value("uid").toString(), mrObject);
    // The series was empty when the upload began: its object went out with
    // its metadata, without an add request.
    EXPECT_TRUE(render->calls("/dataContext/add/series").isEmpty());
    ASSERT_EQ(render->calls("/dataContext/upload/pixdata").size(), 1);
    EXPECT_TRUE(render->calls("/dataContext/upload/pixdata").first().query.hasQueryItem("data"));
    // The image reached the render side: data context 9 holds it loaded.
    const auto image = RenderDataContext::find(9)->image(DicomImageUid(mrObject, 0));
    EXPECT_TRUE(image && image->isLoaded());

    // Another user's session cannot use the context by its id.
    createPage(2, 2, 11, 21);
    const StorageReply foreign = storageRequest("/upload/create/", "session=2&id=41&pageContext=11",
                                                QJsonDocument(QJsonObject{{"nodes", QJsonArray{renderNode}},
                                                                          {"series", mrSeries},
                                                                          {"sources", QJsonArray{QJsonObject{
                                                                                          {"type", "remote"},
                                                                                          {"id", context->id()}}}}})
                                                    .toJson());
    // Refused because of who owns the context, not because of the series: the body names the
    // remote study context.
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, "foreign user remote study context");
}

} // namespace
