/*
 * Tests a Study with two series, checking that tags shared by every object move up to the study
 * node, series-specific ones to the series, and per-instance ones to the objects. Later objects or
 * series that contradict a study-level value push that tag back down, while the study's patient
 * and study info keep the first value and log an Error. Other tests cover series joining and
 * leaving, info validity and tag entries, and a deep clone that rebuilds the study, series and
 * object tree.
 */
#include "ModelFixtures.h"

#include "RecordingLog.h"

#include <gtest/gtest.h>


using namespace ModelFixtures;

namespace {

// Series are attached before any object is added, so objects added through add go straight into
// the three-level tree.
struct StudyFixture
{
    std::shared_ptr<Study> study = std::make_shared<Study>("1.2.3");
    std::shared_ptr<TestSeries> ct = std::make_shared<TestSeries>("1.2.3.1");
    std::shared_ptr<TestSeries> mr = std::make_shared<TestSeries>("1.2.3.2");

    StudyFixture()
    {
        study->addSeries(ct);
        study->addSeries(mr);
    }

    // Only series, instance and modality vary; the series description follows the modality, so CT
    // and MR series differ in it too.
    static ObjectSpec spec(const QString &series, const QString &instance, const QString &modality)
    {
        ObjectSpec result;
        result.series = series;
        result.instance = instance;
        result.modality = modality;
        result.seriesDescription = modality + " series";
        return result;
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only return from void
    // functions.
    std::shared_ptr<Object> add(const std::shared_ptr<TestSeries> &series, const ObjectSpec &objectSpec)
    {
        auto object = makeObject(objectSpec);
        EXPECT_TRUE(series->addObject(object, objectTags(objectSpec)));
        return object;
    }
};

} // namespace

// After three objects, patient name (0010,0010) is at study level, while modality (0008,0060) and
// Series Instance UID (0020,000E) are not, since they differ between the series. Every object
// still finds its own SOP Instance UID and the shared name through its parents. objectAdded
// arguments are series UID then instance UID.
TEST(DicomStudyTest, ObjectsOfTwoSeriesShareTagsAtTheRightLevels)
{
    StudyFixture f;
    SignalRecorder studyChanged(f.study.get(), &Study::studyTagsChanged);
    SignalRecorder objectAdded(f.study.get(), &Study::objectAdded);
    auto ct1 = f.add(f.ct, StudyFixture::spec("1.2.3.1", "1.2.3.1.1", "CT"));
    auto ct2 = f.add(f.ct, StudyFixture::spec("1.2.3.1", "1.2.3.1.2", "CT"));
    auto mr1 = f.add(f.mr, StudyFixture::spec("1.2.3.2", "1.2.3.2.1", "MR"));

    ASSERT_EQ(objectAdded.count(), 3);
    EXPECT_EQ(objectAdded.at(2).at(0), QStringLiteral("1.2.3.2"));
    EXPECT_EQ(objectAdded.at(2).at(1), QStringLiteral("1.2.3.2.1"));
    EXPECT_GE(studyChanged.count(), 2);

    const TagsHierarchy studyTags = f.study->tags();
    EXPECT_FALSE(studyTags.hasParent());
    EXPECT_TRUE(studyTags.find(TagKey(0x0010, 0x0010)).found);
    EXPECT_FALSE(studyTags.find(TagKey(0x0008, 0x0060)).found);
    EXPECT_FALSE(studyTags.find(TagKey(0x0020, 0x000E)).found);
    EXPECT_TRUE(studyTags.isParentOf(f.ct->tags()));
    EXPECT_TRUE(studyTags.isParentOf(f.mr->tags()));
    EXPECT_TRUE(f.ct->tags().isParentOf(ct1->tags()));
    EXPECT_TRUE(f.ct->tags().isParentOf(ct2->tags()));
    EXPECT_TRUE(f.mr->tags().isParentOf(mr1->tags()));

    for (const auto &object : {ct1, ct2, mr1}) {
        const TagsHierarchy tags = object->tags();
        EXPECT_EQ(tags.find(TagKey(0x0008, 0x0018)).value.toString(), object->uid());
        EXPECT_EQ(tags.find(TagKey(0x0010, 0x0010)).value.toString(), QStringLiteral("Doe^John"));
    }
    EXPECT_EQ(ct1->modality(), QStringLiteral("CT"));
    EXPECT_EQ(mr1->modality(), QStringLiteral("MR"));
    EXPECT_EQ(f.study->modalities(), (QStringList{"CT", "MR"}));
    EXPECT_EQ(f.study->patientInfo().name, QStringLiteral("Doe^John"));
    EXPECT_EQ(f.study->studyInfo().date, QStringLiteral("20240102"));
    EXPECT_EQ(f.ct->seriesInfo().modality, QStringLiteral("CT"));
    EXPECT_EQ(f.mr->seriesInfo().description, QStringLiteral("MR series"));
}

// Once one object's patient name differs, the tag leaves the study node and each object resolves
// its own value.
TEST(DicomStudyTest, LaterObjectThatBreaksAStudyTagPushesItDown)
{
    TestSupport::LogRecorder log;
    StudyFixture f;
    auto ct1 = f.add(f.ct, StudyFixture::spec("1.2.3.1", "1.2.3.1.1", "CT"));
    auto mr1 = f.add(f.mr, StudyFixture::spec("1.2.3.2", "1.2.3.2.1", "MR"));
    ObjectSpec renamed = StudyFixture::spec("1.2.3.2", "1.2.3.2.2", "MR");
    renamed.patientName = "Doe^Jane";
    auto mr2 = f.add(f.mr, renamed);

    EXPECT_FALSE(f.study->tags().find(TagKey(0x0010, 0x0010)).found);
    EXPECT_EQ(ct1->tags().find(TagKey(0x0010, 0x0010)).value.toString(), QStringLiteral("Doe^John"));
    EXPECT_EQ(mr1->tags().find(TagKey(0x0010, 0x0010)).value.toString(), QStringLiteral("Doe^John"));
    EXPECT_EQ(mr2->tags().find(TagKey(0x0010, 0x0010)).value.toString(), QStringLiteral("Doe^Jane"));
    EXPECT_TRUE(f.study->tags().isParentOf(f.ct->tags()));
    EXPECT_TRUE(f.ct->tags().isParentOf(ct1->tags()));
    // The stored name stays; the contradiction is reported.
    EXPECT_EQ(f.study->patientInfo().name, QStringLiteral("Doe^John"));
    EXPECT_FALSE(log.messages(Tessal::Log::Error).filter("different patient name ('Doe^Jane' instead of 'Doe^John')").isEmpty());
}

// Both series already hold tagged objects before joining, and addSeries merges their tags into a
// new study level: patient name goes up, modality stays below. Adding the same series twice is
// refused without a third seriesAdded.
TEST(DicomStudyTest, SeriesWithTagsJoinsAndSplitsTheStudyLevel)
{
    auto study = std::make_shared<Study>("1.2.3");
    auto first = std::make_shared<TestSeries>("1.2.3.1");
    auto second = std::make_shared<TestSeries>("1.2.3.2");
    auto a = makeObject(StudyFixture::spec("1.2.3.1", "1.2.3.1.1", "CT"));
    auto b = makeObject(StudyFixture::spec("1.2.3.2", "1.2.3.2.1", "MR"));
    ASSERT_TRUE(first->addObject(a, objectTags(StudyFixture::spec("1.2.3.1", "1.2.3.1.1", "CT"))));
    ASSERT_TRUE(second->addObject(b, objectTags(StudyFixture::spec("1.2.3.2", "1.2.3.2.1", "MR"))));
    SignalRecorder added(study.get(), &Study::seriesAdded);
    ASSERT_TRUE(study->addSeries(first));
    ASSERT_TRUE(study->addSeries(second));
    EXPECT_EQ(added.count(), 2);
    EXPECT_FALSE(study->addSeries(second));

    const TagsHierarchy studyTags = study->tags();
    EXPECT_TRUE(studyTags.find(TagKey(0x0010, 0x0010)).found);
    EXPECT_FALSE(studyTags.find(TagKey(0x0008, 0x0060)).found);
    EXPECT_TRUE(studyTags.isParentOf(first->tags()));
    EXPECT_TRUE(first->tags().isParentOf(a->tags()));
    EXPECT_EQ(a->tags().find(TagKey(0x0008, 0x0060)).value.toString(), QStringLiteral("CT"));
    EXPECT_EQ(b->tags().find(TagKey(0x0008, 0x0060)).value.toString(), QStringLiteral("MR"));
    EXPECT_EQ(a->tags().find(TagKey(0x0008, 0x0018)).value.toString(), a->uid());
}

// A series whose study UID does not match is refused with a logged message. removeSeries detaches
// the series, so objects added to it afterwards no longer reach the study's objectAdded. An
// unknown UID is ignored without a signal.
TEST(DicomStudyTest, SeriesOfAnotherStudyIsRefusedAndRemovalDisconnects)
{
    TestSupport::LogRecorder log;
    StudyFixture f;
    auto other = std::make_shared<Study>("9.9");
    EXPECT_FALSE(other->addSeries(f.ct));
    EXPECT_FALSE(log.messages().filter("adding series from other study").isEmpty());

    SignalRecorder removed(f.study.get(), &Study::seriesRemoved);
    SignalRecorder objectAdded(f.study.get(), &Study::objectAdded);
    f.study->removeSeries("1.2.3.1");
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(f.study->seriesCount(), 1);
    EXPECT_EQ(f.ct->study(), nullptr);
    f.ct->addObject(makeObject(StudyFixture::spec("1.2.3.1", "1.2.3.1.5", "CT")));
    EXPECT_EQ(objectAdded.count(), 0);
    f.study->removeSeries("unknown");
    EXPECT_EQ(removed.count(), 1);
}

TEST(DicomStudyTest, InfoRecordsValidityAndEntries)
{
    // The value "X" makes the record invalid while an empty one is valid; a birth date naming a
    // day that does not exist in that year is refused.
    PatientInfo patient{"P", "N", "X", ""};
    EXPECT_FALSE(patient.isValid());
    patient.sex = "";
    EXPECT_TRUE(patient.isValid());
    patient.birthDate = "20230229";
    EXPECT_FALSE(patient.isValid());
    EXPECT_EQ(patient.toTagEntries().size(), 4);
    // The third entry is Patient's Birth Date (0010,0030).
    EXPECT_EQ(patient.toTagEntries().at(2).key, TagKey(0x0010, 0x0030));

    StudyInfo study;
    study.time = "0930";
    EXPECT_TRUE(study.isValid());
    EXPECT_EQ(study.toTagEntries().size(), 3);
    // Assigning an empty description raises the entry count from 3 to 4, so a field that is set
    // but empty is written while one never assigned is not.
    study.description = "";
    EXPECT_EQ(study.toTagEntries().size(), 4);
}

// clone(true) copies the series and their objects and points each copied series back at the copy,
// whose tag node is the parent of the copied series' nodes.
TEST(DicomStudyTest, CloneWithSeriesRebuildsTheTree)
{
    StudyFixture f;
    f.add(f.ct, StudyFixture::spec("1.2.3.1", "1.2.3.1.1", "CT"));
    f.add(f.mr, StudyFixture::spec("1.2.3.2", "1.2.3.2.1", "MR"));
    const std::shared_ptr<Study> copy = f.study->clone(true);
    ASSERT_EQ(copy->seriesCount(), 2);
    const auto series = copy->series("1.2.3.2");
    ASSERT_NE(series, nullptr);
    ASSERT_EQ(series->objectCount(), 1);
    EXPECT_EQ(series->study(), copy);
    EXPECT_EQ(series->objectAt(0)->modality(), QStringLiteral("MR"));
    EXPECT_EQ(copy->modalities(), f.study->modalities());
    EXPECT_TRUE(copy->tags().isParentOf(series->tags()));
}

// A single object's tags, including Study Description (0008,1030), all sit at study level, with
// the series and object lists empty. When a second series brings a different description, the tag
// moves down to the series and objects, while other shared tags stay on the study. studyInfo keeps
// "Chest", and the conflict is logged as an Error.
TEST(DicomStudyTest, FirstObjectFillsTheStudyAndALaterDescriptionMovesDown)
{
    TestSupport::LogRecorder log;
    StudyFixture f;
    ObjectSpec first = StudyFixture::spec("1.2.3.1", "1.2.3.1.1", "CT");
    ObjectTags firstTags = objectTags(first);
    firstTags.dataset.append(text(0x0008, 0x1030, "Chest"));
    auto ct1 = makeObject(first);
    ASSERT_TRUE(f.ct->addObject(ct1, firstTags));
    EXPECT_EQ(f.study->tags().ownTags(Dataset).size(), firstTags.dataset.size());
    EXPECT_TRUE(f.ct->tags().ownTags(Dataset).isEmpty());
    EXPECT_TRUE(ct1->tags().ownTags(Dataset).isEmpty());
    EXPECT_EQ(f.study->studyInfo().description, QStringLiteral("Chest"));
    EXPECT_EQ(f.study->patientInfo().patientId, QStringLiteral("PID7"));

    ObjectSpec second = StudyFixture::spec("1.2.3.2", "1.2.3.2.1", "MR");
    ObjectTags secondTags = objectTags(second);
    secondTags.dataset.append(text(0x0008, 0x1030, "Head"));
    ASSERT_TRUE(f.mr->addObject(makeObject(second), secondTags));
    EXPECT_FALSE(f.study->tags().ownTags(Dataset).isEmpty());
    EXPECT_FALSE(f.study->tags().find(TagKey(0x0008, 0x1030)).found);
    EXPECT_EQ(f.ct->tags().find(TagKey(0x0008, 0x1030)).value.toString(), QStringLiteral("Chest"));
    EXPECT_EQ(ct1->tags().find(TagKey(0x0008, 0x1030)).value.toString(), QStringLiteral("Chest"));
    EXPECT_EQ(f.study->studyInfo().description, QStringLiteral("Chest"));
    EXPECT_FALSE(log.messages(Tessal::Log::Error).filter("different study description ('Head' instead of 'Chest')").isEmpty());
}
