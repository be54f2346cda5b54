/*
 * Checks the feature lists that user, demo and study-view sessions write into JSON. Each case
 * names a dotted path into a written object and the array expected there, and `at` walks that
 * path. For the demo session the test also reads the "disabled-features" part of its session-info
 * reply; in the three places checked, it holds exactly what the user lists have and the demo lists
 * lack. TestUserFeatures from the fixture and the local StudyLink fix anonymization, export and
 * data source directly. That lets one test see what anonymization removes, and another check the
 * storage parameters and reply a study view produces.
 */
#include "Session/SessionFeatures.h"
#include "Session/StudyViewSessionFeatures.h"
#include "User/UserDemoSessionFeatures.h"
#include "User/UserSessionFeatures.h"

#include "SessionFixture.h"

#include <QJsonDocument>

using namespace Nimbra;

namespace {

// Splits the path on dots and looks up one key per part. A missing key or a non-object step yields
// an undefined value, whose toArray() is empty. So the demo's empty report-templates case passes
// whether that key holds an empty array or is absent.
QJsonValue at(const QJsonObject &object, const QString &path)
{
    QJsonValue value = object;
    for (const QString &key : path.split('.'))
        value = value.toObject().value(key);
    return value;
}

// Skips empty parts, so joining literals that start with a space gives no empty entries. Order is
// kept, and QJsonArray comparison depends on order.
QJsonArray list(const QString &words)
{
    return QJsonArray::fromStringList(words.split(' ', Qt::SkipEmptyParts));
}

// Study-view features with study "1.2.3" and "A1" fixed, whose anonymization and data source come
// from the constructor so each test chooses them.
class StudyLink : public Control::StudyViewSessionFeatures
{
public:
    StudyLink(bool anonymized, const DataSource &source, const QString &seriesUid)
        : StudyViewSessionFeatures("1.2.3", "A1", seriesUid), anonymized(anonymized), source(source)
    {
    }
    bool isAnonymized() const override { return anonymized; }
    DataSource dataSource() const override { return source; }
    // Returns false, unlike TestUserFeatures::merge, which returns true.
    bool merge(const SessionFeatures &) override { return false; }
    bool anonymized;
    DataSource source;
};

} // namespace

TEST(SessionFeatures, UserAndDemoFeatureLists)
{
    // Actions a user has on local storage in both the study list and the viewer; the study-list
    // case below appends the import, remove and upload actions.
    const QString userLocal = "open-waveform open-image open-volume open-mpr open-video open-dicom-tags open-sr "
                              "open-pdf open-report create-report edit-report export-zip";
    // Open actions offered for remote DICOM servers; unlike userLocal it has no open-video.
    const QString remoteOpen = "open-waveform open-image open-volume open-mpr open-dicom-tags open-sr open-pdf "
                               "open-report";
    QJsonObject user;
    Control::Implementation::UserSessionFeatures(1, "user").writeFeatures(user);
    QJsonObject demo;
    Control::Implementation::UserDemoSessionFeatures(2, "demo").writeFeatures(demo);
    QJsonObject demoReply;
    // Asserted because the last three cases and the checks after the loop read demoReply.
    ASSERT_FALSE(Control::Implementation::UserDemoSessionFeatures(2, "demo").writeSessionInfo({}, demoReply, nullptr).isError());

    // The cases hold references to user, demo and demoReply, which outlive the array.
    const struct
    {
        const QJsonObject &object;
        const char *path;
        QJsonArray expected;
    } cases[] = {
        {user, "study-list.data-sources.local-storage.actions",
         list(userLocal + " import-folder remove-study remove-series upload-study-to-dicom-server "
                          "upload-series-to-dicom-server")},
        {user, "study-list.data-sources.remote-dicom-server.actions",
         list(remoteOpen + " create-report export-zip download-study-from-dicom-server "
                           "download-series-from-dicom-server")},
        {user, "study-list.links", list("create list")},
        {user, "study-list.security", list("change-password")},
        {user, "viewer.data-sources.local-storage.actions", list(userLocal)},
        {user, "viewer.data-sources.remote-dicom-server.actions", list(remoteOpen + " create-report export-zip")},
        {user, "viewer.report-templates", list("create edit remove")},
        {demo, "study-list.data-sources.local-storage.actions",
         list("open-waveform open-image open-volume open-mpr open-video open-dicom-tags open-sr open-pdf open-report "
              "export-zip")},
        {demo, "study-list.links", list("list")},
        {demo, "viewer.data-sources.remote-dicom-server.actions", list(remoteOpen + " export-zip")},
        {demo, "viewer.report-templates", QJsonArray()},
        {demoReply, "disabled-features.study-list.data-sources.local-storage.actions",
         list("create-report edit-report import-folder remove-study remove-series upload-study-to-dicom-server "
              "upload-series-to-dicom-server")},
        {demoReply, "disabled-features.viewer.data-sources.remote-dicom-server.actions", list("create-report")},
        {demoReply, "disabled-features.study-list.links", list("create")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(at(c.object, c.path).toArray(), c.expected) << c.path;
    EXPECT_EQ(at(user, "study-list.education.enabled"), QJsonValue(true));
    EXPECT_EQ(demoReply.value("demoSession"), QJsonValue(true));
    EXPECT_EQ(demoReply.value("userName"), QJsonValue("demo"));
    EXPECT_EQ(demoReply.value("userId"), QJsonValue(2));
}

// With anonymization on and export off, both local action lists drop open-dicom-tags, open-sr,
// open-pdf, open-report and export-zip. The study list also loses import-folder, the removes and
// the uploads, so both end in the same seven actions.
TEST(SessionFeatures, AnonymizedUserWithoutExportSeesNoPersonalActions)
{
    TestUserFeatures features(1, "user");
    features.anonymized = true;
    features.exportAllowed = false;
    QJsonObject written;
    features.writeFeatures(written);
    EXPECT_EQ(at(written, "viewer.data-sources.local-storage.actions").toArray(),
              list("open-waveform open-image open-volume open-mpr open-video create-report edit-report"));
    EXPECT_EQ(at(written, "study-list.data-sources.local-storage.actions").toArray(),
              list("open-waveform open-image open-volume open-mpr open-video create-report edit-report"));
}

TEST(SessionFeatures, StudyViewsTellTheStorageNodeWhatToHide)
{
    const DataSource storage(QStringLiteral("storage"), 2);
    // A default DataSource gives no parameters at all, not even the study.
    EXPECT_EQ(StudyLink(false, DataSource(), "").storageSessionParameters(), QJsonObject());
    const QJsonObject open = StudyLink(false, storage, "").storageSessionParameters();
    // toObject() is also empty when the key is absent, so this holds whether an empty object is
    // written or none.
    EXPECT_EQ(open.value("anonymization").toObject(), QJsonObject());
    EXPECT_EQ(open.value("study").toString(), "1.2.3");
    EXPECT_EQ(open.value("dataSource").toObject(), storage.toJson());
    // Anonymizing requires study, series and tags to be hidden.
    const QJsonObject hidden = StudyLink(true, storage, "").storageSessionParameters();
    EXPECT_EQ(hidden.value("anonymization").toObject(),
              QJsonDocument::fromJson(R"({"study":{"required":true},"series":{"required":true},"tags":{"required":true}})")
                  .object());

    QJsonObject reply;
    StudyLink(false, storage, "").writeSessionInfo({}, reply, nullptr);
    // Without a series UID the reply holds only the study UID.
    EXPECT_EQ(reply, (QJsonObject{{"studyUid", "1.2.3"}}));
    // The reply is not cleared before this call, so only the series UID is checked here.
    StudyLink(false, storage, "1.2.3.4").writeSessionInfo({}, reply, nullptr);
    EXPECT_EQ(reply.value("seriesUid").toString(), "1.2.3.4");
}
