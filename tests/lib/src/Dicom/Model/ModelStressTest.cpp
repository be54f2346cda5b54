/*
 * Stress-tests the Study, Series and Object model under concurrency. One writer thread per series
 * adds and tags 40 objects through three different call orders, while a reader thread keeps
 * walking the study, its series and their objects. After the writers finish, each series must hold
 * all its objects, fully tagged, with their tags hanging under the series and study tags and
 * resolving to each object's own values.
 */
#include "ModelFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace ModelFixtures;

namespace {

// Odd series get CT and even series MR; the instance number is the index, and uids are unique per
// series and index.
ObjectSpec stressSpec(int series, int instance)
{
    ObjectSpec spec;
    spec.series = QStringLiteral("1.2.3.%1").arg(series);
    spec.instance = QStringLiteral("1.2.3.%1.%2").arg(series).arg(instance);
    spec.number = QString::number(instance);
    spec.modality = series % 2 ? "CT" : "MR";
    spec.seriesDescription = QStringLiteral("series %1").arg(series);
    // Every fifth object breaks a study-level tag, forcing rebuilds across series.
    if (instance % 5 == 4)
        spec.patientName = QStringLiteral("Other^%1").arg(instance);
    return spec;
}

} // namespace

// Writers add and merge objects into several series of one study while
// readers walk the tree; merges lock study, series and objects in that order.
TEST(ModelStressTest, ConcurrentMergesKeepEveryObjectsTags)
{
    constexpr int seriesCount = 4;
    constexpr int objectsPerSeries = 40;
    auto study = std::make_shared<Study>("1.2.3");
    std::vector<std::shared_ptr<TestSeries>> series;
    for (int s = 0; s < seriesCount; ++s) {
        series.push_back(std::make_shared<TestSeries>(QStringLiteral("1.2.3.%1").arg(s)));
        ASSERT_TRUE(study->addSeries(series.back()));
    }

    std::atomic<bool> writing{true};
    std::vector<std::thread> writers;
    for (int s = 0; s < seriesCount; ++s) {
        writers.emplace_back([&, s] {
            for (int i = 0; i < objectsPerSeries; ++i) {
                const ObjectSpec spec = stressSpec(s, i);
                auto object = makeObject(spec);
                // The index picks the call order: tags given with addObject, tags set after
                // adding, or tags set before mergeObject. For example, i = 4 uses addObject, then
                // setTags.
                switch (i % 3) {
                case 0:
                    series[s]->addObject(object, objectTags(spec));
                    break;
                case 1:
                    series[s]->addObject(object);
                    object->setTags(objectTags(spec));
                    break;
                default:
                    object->setTags(objectTags(spec));
                    series[s]->mergeObject(object);
                    break;
                }
            }
        });
    }
    // Calls read accessors in a loop only to race the writers; the results are ignored.
    std::thread reader([&] {
        while (writing.load()) {
            for (const auto &s : study->seriesList()) {
                for (const auto &object : s->objectList()) {
                    object->tags().find(TagKey(0x0010, 0x0010));
                    object->modality();
                    object->instanceNumberText();
                }
                s->seriesInfo();
                s->tags().allTags();
            }
            study->patientInfo();
            study->modalities();
        }
    });
    // Writers are joined before writing is cleared, so the reader runs through the whole write
    // phase.
    for (std::thread &writer : writers)
        writer.join();
    writing.store(false);
    reader.join();

    for (int s = 0; s < seriesCount; ++s) {
        // Every object added counts once, and all of them have tags whatever call order was used.
        ASSERT_EQ(series[s]->objectCount(), objectsPerSeries);
        EXPECT_EQ(series[s]->taggedObjectCount(), objectsPerSeries);
        // isParentOf checks that each series tag set hangs under the study's.
        EXPECT_TRUE(study->tags().isParentOf(series[s]->tags()));
        for (int i = 0; i < objectsPerSeries; ++i) {
            const ObjectSpec spec = stressSpec(s, i);
            const auto object = series[s]->object(spec.instance);
            ASSERT_NE(object, nullptr);
            const TagsHierarchy tags = object->tags();
            EXPECT_TRUE(series[s]->tags().isParentOf(tags));
            EXPECT_EQ(tags.find(TagKey(0x0008, 0x0018)).value.toString(), spec.instance);
            EXPECT_EQ(tags.find(TagKey(0x0010, 0x0010)).value.toString(), spec.patientName);
            EXPECT_EQ(tags.find(TagKey(0x0008, 0x0060)).value.toString(), spec.modality);
            // instanceNumber comes from the number text, which stressSpec sets to the index.
            EXPECT_EQ(object->instanceNumber(), i);
        }
    }
    // The patient name differs on every fifth object, so the study holds none, while the shared
    // patient ID PID7 is found at study level.
    EXPECT_FALSE(study->tags().find(TagKey(0x0010, 0x0010)).found);
    EXPECT_EQ(study->tags().find(TagKey(0x0010, 0x0020)).value.toString(), QStringLiteral("PID7"));
}
