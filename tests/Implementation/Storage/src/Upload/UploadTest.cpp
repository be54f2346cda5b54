/*
 * Tests the storage role's series upload to the in-process render role. The Upload fixture
 * registers the storage role, the RenderRole with data context 9 and an EventRecorder, then makes
 * session 5 of user 1 with page context 5 and event queue 5. Each test stores series, posts
 * /upload/create/ and reads both the render role's recorded calls and the upload's events, found
 * as sender events by the upload's id. The last test drives UploadThread directly on a growing
 * series to check how its end state follows the way the series ends.
 */
#include "Sessions/StorageRoleFixture.h"
#include "StorageDatabase/StorageTablesFixture.h"
#include "Upload/RenderRoleFixture.h"

#include "Context/ContextManager.h"
#include "Contexts/EventSourceContext.h"
#include "Dicom/Model/Waveform/DicomWaveformObject.h"
#include "Event/LocalEventHandler.h"
#include "Render/RenderDataContext.h"
#include "Render/Image.h"
#include "Render/Waveform.h"
#include "SampleFiles.h"
#include "StorageModel/DicomObjectFactory.h"
#include "StorageDatabase/SeriesTable.h"
#include "StorageModel/DicomImageSeries.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudyList.h"
#include "Settings/StorageSettings.h"
#include "StorageWriter/StorageWriter.h"
#include "Threading/MethodController.h"
#include "Upload/Implementation/UploadContext.h"
#include "Upload/UploadProtocol.h"
#include "Upload/UploadThread.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace Nimbra;
using namespace Nimbra::Storage;
using namespace Nimbra::Storage::Testing;
using namespace std::chrono_literals;

namespace {

using StorageTest::ctStudy;
using StorageTest::ctSeries;

// What the storage contexts hand to the control role's event logic.
class EventRecorder
{
public:
    // Takes over the local event handler, so every event the storage contexts send lands here; the
    // destructor removes the handler again.
    EventRecorder()
    {
        setLocalEventHandler([this](const QJsonObject &envelope) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // notify_all wakes untilFinalState so it looks again.
            m_events.append(envelope);
            m_changed.notify_all();
            return true;
        });
    }
    ~EventRecorder() { clearLocalEventHandler(); }

    // The contents of the sender's events, up to and with its final state.
    QList<QJsonObject> untilFinalState(qint64 contextId)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        QList<QJsonObject> contents;
        // Waits at most 60 s; the predicate reruns on each new event and keeps the contents up to
        // the first finished, failed or canceled state. On timeout the contents gathered so far
        // come back uncut, which the tests see as a missing end state.
        m_changed.wait_for(lock, 60s, [&] {
            contents = contentsLocked(contextId);
            for (int i = 0; i < contents.size(); ++i) {
                const QString state = contents.at(i).value("state").toString();
                if (state == "finished" || state == "failed" || state == "canceled") {
                    contents = contents.mid(0, i + 1);
                    return true;
                }
            }
            return false;
        });
        return contents;
    }

    // The contents of the sender's events so far.
    QList<QJsonObject> contentsOf(qint64 contextId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return contentsLocked(contextId);
    }

private:
    QList<QJsonObject> contentsLocked(qint64 contextId) const
    {
        QList<QJsonObject> contents;
        for (const QJsonObject &envelope : m_events) {
            const QJsonObject source = envelope.value("source").toObject();
            // Keeps only events whose source is a sender with this id; the id arrives as a JSON
            // number, which is read as a double and then cast.
            if (source.value("type").toString() == "sender" && qint64(source.value("id").toDouble()) == contextId)
                contents.append(envelope.value("content").toObject());
        }
        return contents;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<QJsonObject> m_events;
};

// Joins the arrays under key across all events; an event without the key adds nothing.
QJsonArray collected(const QList<QJsonObject> &contents, const QString &key)
{
    QJsonArray all;
    for (const QJsonObject &content : contents) {
        for (const QJsonValue &value : content.value(key).toArray())
            all.append(value);
    }
    return all;
}

QByteArray createBody(const QString &series, const QJsonObject &extra = {})
{
    QJsonObject body{{"nodes", QJsonArray{renderNode}}, {"series", series}};
    // Extra members replace any defaults of the same name, for example a sources list or another
    // series.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        body.insert(it.key(), it.value());
    return QJsonDocument(body).toJson();
}

class Upload : public StorageTreeTest
{
protected:
    void SetUp() override
    {
        StorageTreeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Order matters: first the storage role, then the render role its uploads target, then the
        // recorder, before any context sends.
        registerStorageRole();
        render = std::make_unique<RenderRole>();
        events = std::make_unique<EventRecorder>();
        // Session 5 of user 1, with page context 5 and event queue 5; create() below relies on
        // these ids.
        ASSERT_EQ(storageRequest("/session/create", "id=5&user=1", "{}").status, 201);
        ASSERT_EQ(storageRequest("/pageContext/create", "id=5&session=5").status, 201);
        ASSERT_EQ(storageRequest("/eventQueue/add", "id=5&session=5&pageContext=5").status, 201);
    }

    void TearDown() override
    {
        // Upload threads end with their contexts, before the render role goes.
        unregisterStorageRole();
        events.reset();
        render.reset();
        StorageTreeTest::TearDown();
    }

    void store(const QStringList &paths, int userId = 1)
    {
        DicomStudyList list(userId);
        for (const QString &path : paths) {
            AddFileResult added;
            // The user's files are added as imported and written into storage in one store; any
            // failure stops the test.
            ASSERT_TRUE(list.addFile(path, ObjectState(ObjectState::Imported), added, nullptr)) << path.toStdString();
        }
        ASSERT_FALSE(Writer::storeStudyList(list, userId, nullptr, nullptr, nullptr).isError());
    }

    void storeCtSeries()
    {
        ASSERT_TRUE(sources.isValid());
        // Forty CT slices, which the tests below find as ctSeries with slice uids 1 to 40.
        store(StorageTest::makeCtSlices(sources.path(), 40));
    }

    static StorageReply create(qint64 id, const QByteArray &body, const QString &extra = QString())
    {
        // extra is appended as it is, so it starts with '&', as in "&dst=Volume".
        return storageRequest("/upload/create/",
                              QStringLiteral("id=%1&pageContext=5&eventQueue=5&session=5%2").arg(id).arg(extra), body);
    }

    QTemporaryDir sources;
    std::unique_ptr<RenderRole> render;
    std::unique_ptr<EventRecorder> events;
};

TEST_P(Upload, StoredCtSeriesGoesToTheRenderRoleImageByImage)
{
    storeCtSeries();
    // Upload 11 names the study as well as the series.
    ASSERT_EQ(create(11, createBody(ctSeries, {{"study", ctStudy}})).status, 201);
    const QList<QJsonObject> contents = events->untilFinalState(11);
    ASSERT_FALSE(contents.isEmpty());
    EXPECT_EQ(contents.last().value("state").toString(), "finished");

    // One add request for the series, then one pixel data request per image.
    EXPECT_EQ(render->calls("/dataContext/add/series").size(), 1);
    const QList<RenderCall> uploads = render->calls("/dataContext/upload/pixdata");
    ASSERT_EQ(uploads.size(), 40);
    for (const RenderCall &call : uploads) {
        EXPECT_EQ(call.query.queryItemValue("id"), "9") << "the target's own items come along";
        const QString uid = call.query.queryItemValue("uid", QUrl::FullyDecoded);
        const QString data = call.query.queryItemValue("data", QUrl::FullyDecoded);
        EXPECT_FALSE(uid.contains(' ') || uid.contains('\n') || data.contains('\n')) << "compact JSON";
        EXPECT_TRUE(DicomImageUid::fromJson(QJsonDocument::fromJson(uid.toUtf8()).object()).isValid());
        EXPECT_EQ(QJsonDocument::fromJson(data.toUtf8()).object().value("size").toObject().value("w").toInt(), 128);
        // The image uid travels in its own query item, not in the data.
        EXPECT_FALSE(QJsonDocument::fromJson(data.toUtf8()).object().contains("uid"));
    }
    const std::shared_ptr<RenderDataContext> data = RenderDataContext::find(9);
    ASSERT_TRUE(data);
    for (int i = 1; i <= 40; ++i) {
        const auto image = data->image(DicomImageUid(StorageTest::ctSliceUid(i), 0));
        ASSERT_TRUE(image && image->isLoaded()) << i;
    }

    // Every image and object is reported once, with its metadata.
    const QJsonArray images = collected(contents, "images_uploaded");
    EXPECT_EQ(images.size(), 40);
    EXPECT_EQ(collected(contents, "objects").size(), 40);
    EXPECT_TRUE(images.first().toObject().contains("windows"));

    const StorageReply status = storageRequest("/upload/status", "session=5&id=11");
    EXPECT_EQ(status.status, 200);
    // Without lastImage, the status holds only the state.
    EXPECT_EQ(QJsonDocument::fromJson(status.body).object(), QJsonObject({{"state", "finished"}}));
    // Naming slice 38 as the last image seen leaves slices 39 and 40 to report.
    const QString last = QUrl::toPercentEncoding(compactJson(DicomImageUid(StorageTest::ctSliceUid(38), 0).toJson()));
    const QJsonObject rest = QJsonDocument::fromJson(storageRequest("/upload/status", "session=5&id=11&lastImage=" + last).body).object();
    EXPECT_EQ(rest.value("images_uploaded").toArray().size(), 2) << "the images after the named one";

    // NUMBER sorting gives groups of image uids; flattened, they run from slice 1 to slice 40.
    const StorageReply sorted = storageRequest("/upload/sort", "session=5&id=11&sorting=NUMBER");
    EXPECT_EQ(sorted.status, 200);
    QStringList order;
    for (const QJsonValue &group : QJsonDocument::fromJson(sorted.body).array()) {
        for (const QJsonValue &uid : group.toArray())
            order.append(uid.toObject().value("uid").toString());
    }
    ASSERT_EQ(order.size(), 40);
    EXPECT_EQ(order.first(), StorageTest::ctSliceUid(1));
    EXPECT_EQ(order.last(), StorageTest::ctSliceUid(40));

    // After destroy, the same id is unknown.
    EXPECT_EQ(storageRequest("/upload/destroy", "session=5&id=11").status, 200);
    const StorageReply gone = storageRequest("/upload/status", "session=5&id=11");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, "upload context not found");

    // A data context that holds the images already gets no pixel data again.
    ASSERT_EQ(create(12, createBody(ctSeries)).status, 201);
    const QList<QJsonObject> again = events->untilFinalState(12);
    ASSERT_FALSE(again.isEmpty());
    EXPECT_EQ(again.last().value("state").toString(), "finished");
    EXPECT_EQ(render->calls("/dataContext/upload/pixdata").size(), 40);
    EXPECT_EQ(collected(again, "images_uploaded").size(), 40);
}

// Batches every 10 ms for a second under the 100 ms event delay: about ten
// progress events, which together list every batch once.
TEST_P(Upload, ProgressEventsWaitForTheEventDelay)
{
    // The series upload delay is 100 by default; the counts below depend on it.
    ASSERT_EQ(eventDelay(EventDelayKind::SeriesUpload), 100);
    // A bare upload context with an injected clock, fed items by hand without any thread.
    EventSourceFinal<Nimbra::Storage::Implementation::UploadContext> upload(41, nullptr);
    qint64 clock = 1000000;
    // The clock starts at 1000000 and advances 10 per batch. The 100 batches span 1000 ms, so
    // events 100 ms apart give about ten progress events; 9 to 11 are allowed, depending on where
    // the edges fall.
    upload.setClock([&] { return clock; });
    // Event queue 5 of the fixture's page.
    upload.attachEventQueue(5);
    for (int batch = 0; batch < 100; ++batch, clock += 10) {
        UploadItem item;
        item.objects.append(UploadObjectInfo{QString::number(batch), QString(), QString()});
        upload.addItem(std::move(item));
    }
    QJsonObject last;
    // Takes what has not gone out yet as the final content; together with the sent events, it must
    // list batches 0 to 99 in order, each once.
    ASSERT_TRUE(upload.takeProgress(last, true));
    QList<QJsonObject> contents = events->contentsOf(41);
    EXPECT_GE(contents.size(), 9);
    EXPECT_LE(contents.size(), 11);
    contents.append(last);
    QStringList listed;
    for (const QJsonValue &object : collected(contents, "objects"))
        listed.append(object.toObject().value("uid").toString());
    QStringList expected;
    for (int batch = 0; batch < 100; ++batch)
        expected.append(QString::number(batch));
    EXPECT_EQ(listed, expected);
}

TEST_P(Upload, PixelsTheRenderRoleRefusesEndTheUploadFailed)
{
    storeCtSeries();
    // Every pixel data request is answered 400.
    render->refused = "/dataContext/upload/pixdata";
    ASSERT_EQ(create(11, createBody(ctSeries)).status, 201);
    const QList<QJsonObject> contents = events->untilFinalState(11);
    ASSERT_FALSE(contents.isEmpty());
    EXPECT_EQ(contents.last().value("state").toString(), "failed");
    EXPECT_EQ(render->calls("/dataContext/upload/pixdata").size(), 1) << "nothing is retried";
    EXPECT_TRUE(collected(contents, "images_uploaded").isEmpty()) << "a refused image is never reported";
}

// The description goes out as the protocol has it, and the render role
// asks for every slice before the volume is built.
TEST_P(Upload, VolumeDestinationDescribesTheVolumeLastSliceFirst)
{
    storeCtSeries();
    // dst=Volume sends slices and one volume description instead of a series.
    ASSERT_EQ(create(14, createBody(ctSeries), "&dst=Volume").status, 201);
    const QList<QJsonObject> contents = events->untilFinalState(14);
    ASSERT_FALSE(contents.isEmpty());
    EXPECT_EQ(contents.last().value("state").toString(), "finished");
    EXPECT_EQ(render->calls("/dataContext/upload/slice").size(), 40);
    const QList<RenderCall> adds = render->calls("/dataContext/add/volume");
    ASSERT_EQ(adds.size(), 1);
    EXPECT_TRUE(render->calls("/dataContext/add/series").isEmpty());
    const QJsonObject description = QJsonDocument::fromJson(adds.first().body).object();
    // The series' volume key, in the format volumeKey builds: 40x1, then 0.
    EXPECT_EQ(description.value("uid").toString(), ctSeries + "#40x1#0");
    const QJsonArray images = description.value("images").toArray();
    ASSERT_EQ(images.size(), 40);
    // The volume layout's last slice position comes first.
    std::shared_ptr<DicomSeries> series;
    ASSERT_FALSE(Database::loadSeriesWithImages(1, ctSeries, series).isError());
    const auto layout = std::dynamic_pointer_cast<Nimbra::Storage::DicomImageSeries>(series->imageSeries());
    // Layout 2 is the volume layout of the stored series; the description's image at position p is
    // the layout's slice 39 - p, so position 0 holds slice 39.
    ASSERT_TRUE(layout && layout->hasLayout(2));
    for (int position = 0; position < 40; ++position) {
        const DicomImageUid expected = layout->imageUid(Tessal::ImageSeriesAddress{2, 39 - position, 0});
        EXPECT_EQ(DicomImageUid::fromJson(images.at(position).toObject().value("uid").toObject()).uid(), expected.uid());
    }
    // The render caches key the volume and each slice by owner and file.
    const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    // One digest for the volume and one per image make 41 distinct values, so no two sources share
    // a digest.
    QSet<QString> sources{description.value("source").toString()};
    for (const QJsonValue &image : images)
        sources.insert(image.toObject().value("source").toString());
    EXPECT_EQ(sources.size(), 41);
    for (const QString &source : qAsConst(sources))
        EXPECT_TRUE(digest.match(source).hasMatch()) << source.toStdString();
}

TEST_P(Upload, EcgDestinationUploadsTheWaveforms)
{
    store({StorageTest::waveformEcgPath()});
    // The stored waveform file is the only series and the only object in the database.
    const QString series = scalar("select SERIES_UID from DICOM_SERIES").toString();
    const QString object = scalar("select INSTANCE_UID from DICOM_OBJECT").toString();
    // dst=ECG sends a waveform add request and sample groups instead of a series and pixels.
    ASSERT_EQ(create(13, createBody(series), "&dst=ECG").status, 201);
    const QList<QJsonObject> contents = events->untilFinalState(13);
    ASSERT_FALSE(contents.isEmpty());
    EXPECT_EQ(contents.last().value("state").toString(), "finished");

    EXPECT_EQ(render->calls("/dataContext/add/waveform").size(), 1);
    EXPECT_TRUE(render->calls("/dataContext/add/series").isEmpty());
    const int groups = render->calls("/dataContext/upload/samples").size();
    EXPECT_EQ(groups, 2) << "waveform_ecg holds two multiplex groups";
    const std::shared_ptr<RenderDataContext> data = RenderDataContext::find(9);
    ASSERT_TRUE(data);
    // Each multiplex group is its own waveform, addressed by object and group index.
    for (int group = 0; group < groups; ++group) {
        const auto waveform = data->waveform(DicomWaveformUid(object, group));
        ASSERT_TRUE(waveform && waveform->hasData()) << group;
    }
    const QJsonArray waveforms = collected(contents, "waveforms");
    EXPECT_EQ(waveforms.size(), groups);
    EXPECT_TRUE(waveforms.first().toObject().contains("channels"));
    EXPECT_EQ(collected(contents, "objects").size(), 1);
}

TEST_P(Upload, ImportSourceUploadsWhatArrivesUntilTheImportIsStored)
{
    ASSERT_TRUE(sources.isValid());
    // Three slices of ctSeries, which the import receives one by one.
    const QStringList slices = StorageTest::makeCtSlices(sources.path(), 3);
    ASSERT_EQ(storageRequest("/import/create", "id=50&pageContext=5&session=5").status, 201);
    const auto importFile = [](const QString &path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return storageRequest("/import", "type=file&cdPosition=0&password=&id=50&session=5", file.readAll()).status;
    };
    // The first slice is imported before the upload exists, and it still counts among the three
    // reported.
    ASSERT_EQ(importFile(slices.at(0)), 201);
    const QJsonObject receiver{{"type", "receiver"}, {"id", 50}};
    // The receiver source is import context 50.
    ASSERT_EQ(create(51, createBody(ctSeries, {{"sources", QJsonArray{receiver}}})).status, 201);
    ASSERT_EQ(importFile(slices.at(1)), 201);
    ASSERT_EQ(importFile(slices.at(2)), 201);
    // Finishing the import stores it, which lets the upload end.
    ASSERT_EQ(storageRequest("/import/finish", "id=50&session=5").status, 200);
    const QList<QJsonObject> contents = events->untilFinalState(51);
    ASSERT_FALSE(contents.isEmpty());
    EXPECT_EQ(contents.last().value("state").toString(), "finished");
    EXPECT_EQ(collected(contents, "images_uploaded").size(), 3);

    // The import belongs to the session that runs it.
    ASSERT_EQ(storageRequest("/session/create", "id=6&user=1", "{}").status, 201);
    ASSERT_EQ(storageRequest("/pageContext/create", "id=6&session=6").status, 201);
    const StorageReply foreign = storageRequest("/upload/create/", "id=52&pageContext=6&session=6",
                                                createBody(ctSeries, {{"sources", QJsonArray{receiver}}}));
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, "foreign session import context");
}

TEST_P(Upload, RoutesAnswerWithTheirTexts)
{
    storeCtSeries();
    // Session 6 belongs to user 2, for the foreign checks below.
    ASSERT_EQ(storageRequest("/session/create", "id=6&user=2", "{}").status, 201);
    ASSERT_EQ(storageRequest("/pageContext/create", "id=6&session=6").status, 201);
    const QByteArray good = createBody(ctSeries);
    // Each case fails at one check. For example, the page context's value xyz is reported although
    // id is invalid too, and an unknown page context answers 500.
    const struct
    {
        const char *query;
        QByteArray body;
        int status;
        QByteArray text;
    } cases[] = {
        {"id=20&session=5", good, 400, "query item expected: pageContext"},
        {"id=abc&pageContext=xyz&session=5", good, 400, "unable to convert request param #1: xyz to long integer"},
        {"id=20&pageContext=5", good, 400, "no storage session specified"},
        {"id=20&pageContext=5&session=77", good, 400, "session not found"},
        {"id=20&pageContext=5&session=5", "[1]", 400, "json object expected"},
        {"id=20&pageContext=77&session=5", good, 500, "page context not found"},
        {"id=20&pageContext=6&session=5", good, 403, "foreign session page context"},
        {"id=20&pageContext=5&session=5", "{\"series\":\"1.2\"}", 400, "json array expected for \"nodes\""},
        {"id=20&pageContext=5&session=5", "{\"nodes\":[],\"series\":\"1.2\"}", 400, "empty nodes list"},
        {"id=20&pageContext=5&session=5", QJsonDocument(QJsonObject{{"nodes", QJsonArray{renderNode}}}).toJson(), 400,
         "no series specified"},
        {"id=20&pageContext=5&session=5", createBody("1.2.3.4"), 404, "series not found"},
        {"id=20&pageContext=5&session=5", createBody(ctSeries, {{"study", "1.2.3"}}), 404, "invalid study uid"},
        {"id=20&pageContext=5&session=5", createBody(ctSeries, {{"eventQueue", 5}}), 400, "no valid data source found"},
        // Another user's storage is read only through a referenced study.
        {"id=20&pageContext=6&session=6",
         createBody(ctSeries, {{"sources", QJsonArray{QJsonObject{{"type", "storage"}, {"id", 1}}}}}), 403,
         "foreign user study"},
        {"id=20&pageContext=5&session=5",
         createBody(ctSeries, {{"sources", QJsonArray{QJsonObject{{"type", "remote"}, {"id", 3}}}}}), 400,
         "remote study context not found"},
    };
    for (const auto &c : cases) {
        const StorageReply reply = storageRequest("/upload/create/", c.query, c.body);
        EXPECT_EQ(reply.status, c.status) << c.query << " " << c.text.constData();
        EXPECT_EQ(reply.body, c.text) << c.query;
    }
    // No failed create leaves its context behind.
    EXPECT_EQ(storageRequest("/upload/status", "session=5&id=20").body, "upload context not found");

    // A second create with the same id is refused while the first context lives.
    ASSERT_EQ(create(21, good).status, 201);
    const StorageReply twice = create(21, good);
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(twice.body, "upload context with such id already exists");
    const struct
    {
        const char *path;
        const char *query;
        int status;
        QByteArray text;
    } lookups[] = {
        {"/upload/status", "session=5", 400, "invalid upload context id or no upload context id specified"},
        {"/upload/sort", "session=5&id=99&sorting=default", 404, "upload context not found"},
        {"/upload/destroy", "session=6&id=21", 403, "foreign session upload context"},
        {"/upload/status", "id=21", 400, "no storage session specified"},
    };
    // A missing id, an unknown id, a foreign session and a missing session each have their own
    // status and text.
    for (const auto &c : lookups) {
        const StorageReply reply = storageRequest(c.path, c.query);
        EXPECT_EQ(reply.status, c.status) << c.path << " " << c.query;
        EXPECT_EQ(reply.body, c.text) << c.path << " " << c.query;
    }
    // Waits for upload 21 to end before TearDown.
    events->untilFinalState(21);
}

INSTANTIATE_FOR_EVERY_DIALECT(Upload);

// Creates the object as imported, with the given instance uid and SOP class, and loads its tags; a
// failed load is reported, but the object is returned anyway.
std::shared_ptr<Tessal::Dicom::Object> loadedFile(const QString &path, const QString &uid)
{
    auto object = createDicomObjectFromFile(path, uid, "1.2.840.10008.5.1.4.1.1.2", ObjectState(ObjectState::Imported));
    Tessal::MethodController controller;
    EXPECT_TRUE(object->loadTags(&controller, "default"));
    return object;
}

// A series still growing when its retrieval ends: the upload's end state
// says whether every image got there.
TEST(UploadThread, EndsByHowTheGrowingSeriesEnds)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QStringList paths = StorageTest::makeCtSlices(folder.path(), 2);
    RenderRole render;
    struct Case
    {
        const char *name;
        std::function<void(DicomSeries &, UploadThread &)> end;
        int state;
    };
    const Case cases[] = {
        {"aborted", [](DicomSeries &s, UploadThread &) { s.setAborted(true); }, Nimbra::Storage::UploadContext::Failed},
        {"complete", [](DicomSeries &s, UploadThread &) { s.markComplete(); }, Nimbra::Storage::UploadContext::Finished},
        {"canceled", [](DicomSeries &, UploadThread &t) { t.cancel(); }, Nimbra::Storage::UploadContext::Canceled},
    };
    // Each case uses its own data context, 31 to 33, on page context 9.
    qint64 context = 30;
    for (const Case &c : cases) {
        ++context;
        ASSERT_EQ(RenderRole::request("/dataContext/create", QStringLiteral("id=%1&pageContext=9&session=9").arg(context)),
                  201);
        // A fresh upload context per case, with no event queue.
        EventSourceFinal<Nimbra::Storage::Implementation::UploadContext> upload(context, nullptr);
        // Loaded by the add request or by its pixel data: either way reported.
        const auto uploaded = [&] {
            // Counts images_uploaded in the full status document.
            return upload.statusDocument(true, true, DicomImageUid()).object().value("images_uploaded").toArray().size();
        };
        // The series starts empty; objects are added while the thread runs.
        const auto series = DicomSeries::create(ctSeries, -1);
        ASSERT_TRUE(series->addObject(loadedFile(paths.at(0), StorageTest::ctSliceUid(1))));
        // One target node, this case's data context, with "storage:1" passed on as the owner.
        UploadThread thread(&upload, {QUrl(QStringLiteral("http://127.0.0.1/dataContext/upload?id=%1").arg(context))},
                            series, QStringLiteral("storage:1"), false);
        thread.start();
        // A later object goes out without an add request.
        for (int i = 0; i < 500 && uploaded() < 1; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(series->addObject(loadedFile(paths.at(1), StorageTest::ctSliceUid(2))));
        for (int i = 0; i < 500 && uploaded() < 2; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(uploaded(), 2) << c.name;
        // Ends the series or the thread as the case says. The thread must stop within 10 s, and
        // its state must follow: aborted gives Failed, complete gives Finished, and cancel gives
        // Canceled.
        c.end(*series, thread);
        ASSERT_TRUE(thread.wait(10000)) << c.name;
        EXPECT_EQ(upload.state(), c.state) << c.name;
    }
    // Three uploads with one add request each; the second object of each went out without one.
    EXPECT_EQ(render.calls("/dataContext/add/series").size(), 3) << "one per upload, none for later objects";
}

} // namespace
