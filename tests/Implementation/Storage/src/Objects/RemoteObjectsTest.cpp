/*
 * Exercises a remote study context of user 1 on the shared PACS through three paths: tags of an
 * object that was announced but not retrieved, a zipped study download over HTTP, and an image
 * capture added to the study. SetUp builds the context with RemoteStudyContextManager, gives it
 * one series that expects one object, and keeps a JSON body that names the context as the only
 * source. The tests send that body with their requests so the storage role resolves the study
 * through the context. The suite runs for SQLite only.
 */
#include "Remote/RemoteFixture.h"
#include "SampleFiles.h"

#include "Api/StorageRequestProcessor.h"
#include "Dicom/Network/StudyListRecord.h"
#include "LoopbackListener.h"
#include "Remote/RemoteStudyContext.h"
#include "Remote/RemoteStudyContextManager.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

using namespace Nimbra;
using namespace Nimbra::Storage;
using namespace Nimbra::Storage::Testing;

namespace {

using StorageTest::mrStudy;
using StorageTest::mrSeries;
using StorageTest::mrObject;

// A study of the shared PACS seen through a remote study context of user 1
// whose one series nothing has retrieved yet.
class RemoteObjects : public RemoteTest
{
protected:
    void SetUp() override
    {
        RemoteTest::SetUp();
        // RemoteTest skips when no PACS peer is configured; returning here keeps the code below
        // from using the empty peer.
        if (IsSkipped() || HasFatalFailure())
            return;
        Tessal::Dicom::StudyListRecord record;
        record.studyInstanceUid = mrStudy;
        PacsServer server = PacsServer::fromJson(serverBody().value("server").toObject());
        // Same AE title that RemoteTest::SetUp sets as user 1's default SCU.
        server.setScuAeTitle(QStringLiteral("VISTRELU1"));
        // The owner is user 1, matching the session=1 that request() puts before every query.
        context = RemoteStudyContextManager::getOrCreate(1, record, server, 0, 1, nullptr);
        ASSERT_TRUE(context);
        SeriesRecord series;
        series.seriesUid = mrSeries;
        SeriesLoadingState loading;
        // One expected object, because only mrObject is announced below.
        loading.expectedCount = 1;
        const std::shared_ptr<DicomSeries> found = context->study()->seriesForRecord(series, loading);
        ASSERT_TRUE(found);
        // As the series query announces it.
        found->announceObjects({AnnouncedObject{ObjectRecord{mrObject, QStringLiteral("1.2.840.10008.5.1.4.1.1.4"), 1},
                                                ObjectState(ObjectState::Remote)}});
        // Yields {"sources":[{"type":"remote","id":<context id>}]} in compact form, used as the
        // body of each request that must go through the context.
        sources = QJsonDocument(QJsonObject{{"sources", QJsonArray{QJsonObject{{"type", "remote"}, {"id", context->id()}}}}})
                      .toJson(QJsonDocument::Compact);
    }

    // Shared context that the tests inspect; RemoteTest::TearDown clears the session contexts
    // before the managers go.
    std::shared_ptr<RemoteStudyContext> context;
    QByteArray sources;
};

TEST_P(RemoteObjects, TagsDownloadAndCapturesGoThroughTheContext)
{
    // The object is retrieved on demand.
    const StorageReply tags = request("/find/tags", "study=" + mrStudy + "&series=" + mrSeries + "&object=" + mrObject,
                                      sources);
    ASSERT_EQ(tags.status, 200) << tags.body.constData();
    EXPECT_FALSE(QJsonDocument::fromJson(tags.body).object().value("dataset").toArray().isEmpty());
    // Series and object belong to mrStudy, but the context is bound to mrStudy, so asking under
    // "1.2.3" is refused as an invalid study uid.
    const StorageReply wrongStudy =
        request("/find/tags", "study=1.2.3&series=" + mrSeries + "&object=" + mrObject, sources);
    EXPECT_EQ(wrongStudy.status, 400);
    EXPECT_EQ(wrongStudy.body, "invalid study uid");

    // The download check runs only where curl is installed at that path; otherwise it is skipped
    // silently.
    if (QFileInfo::exists("/usr/bin/curl")) {
        // Serves HTTP on a loopback port and hands each request to
        // StorageRequestProcessor::dispatch.
        TestSupport::LoopbackListener listener(&StorageRequestProcessor::dispatch);
        QTemporaryDir work;
        const QString zip = work.filePath("remote.zip");
        // --data-binary posts the sources JSON as the body; name=mr becomes the top folder inside
        // the zip.
        listener.curl({"-o", zip, "--data-binary", QString::fromUtf8(sources),
                       QStringLiteral("http://127.0.0.1:%1/download/study?session=1&name=mr&study=%2")
                           .arg(listener.serverPort())
                           .arg(mrStudy)});
        QProcess unzip;
        // -Z1 lists entry names only, one per line, so the expected output means the zip holds
        // exactly the one retrieved object.
        unzip.start("unzip", {"-Z1", zip});
        ASSERT_TRUE(unzip.waitForFinished(30000));
        EXPECT_EQ(unzip.readAllStandardOutput().trimmed(), "mr/ST000000/SE000000/IM000000.dcm");
    }

    // A capture into the study: stored for the user, and shown by the context.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Posts the PNG bytes as the body with the context as data source; on 201 the reply names the
    // new series.
    const StorageReply captured = request(
        "/capture/image",
        QStringLiteral("dataSource=remote&dataSourceId=%1&modality=OT&study=%2").arg(context->id()).arg(mrStudy),
        png);
    ASSERT_EQ(captured.status, 201) << captured.body.constData();
    const QString series = QJsonDocument::fromJson(captured.body).object().value("seriesUid").toString();
    // The captured series must appear in the context's study, not only in the database.
    EXPECT_TRUE(context->study()->dicomSeries(series));
    // Exactly one study row: the capture was stored into the existing study rather than a second
    // one.
    EXPECT_EQ(count("select count(*) from DICOM_STUDY where STUDY_UID='" + mrStudy + "'"), 1);
    // A capture naming a study other than the context's is rejected.
    const StorageReply otherStudy = request(
        "/capture/image",
        QStringLiteral("dataSource=remote&dataSourceId=%1&modality=OT&study=1.2.3").arg(context->id()), png);
    EXPECT_EQ(otherStudy.body, "invalid data source study uid");
}

INSTANTIATE_TEST_SUITE_P(Sqlite, RemoteObjects, ::testing::Values(Dialect{"SQLite", DatabaseType::Sqlite}));

} // namespace
