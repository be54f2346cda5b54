/*
 * Checks that the /find/tags reply for a stored CT object lists the same top-level elements, with
 * tag, VR and length, as dcmdump prints for the stored file, sorted by tag and with pixel data
 * marked unread. It then checks that the object stays hidden when asked for under another study's
 * UIDs or through another user's session. Last, it checks that the PDF and report endpoints refuse
 * the object. The test runs once per database dialect, on the fixture's session 10 of user 1.
 */
#include "Objects/StoredObjectsFixture.h"

#include <QJsonArray>
#include <QRegularExpression>

using namespace Nimbra;
using namespace Nimbra::Storage::Testing;
using namespace StorageTest;

namespace {

using ObjectAccess = StoredObjectsTest;

TEST_P(ObjectAccess, TagsOfAStoredObjectAreThoseDcmdumpShows)
{
    storeFiles({ctSmallPath()});
    // The same query is reused for the PDF and report requests at the end, so all three ask for
    // one object.
    const QString query = "session=10&study=" + ctStudy + "&series=" + ctSeries + "&object=" + ctObject;
    const StorageReply reply = storageRequest("/find/tags", query);
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    const QJsonObject tags = jsonOf(reply.body);
    const QJsonArray dataset = tags.value("dataset").toArray();
    // Only a lower bound; the exact element list is compared with the dcmdump output below.
    ASSERT_GT(dataset.size(), 50);
    EXPECT_FALSE(tags.value("metainfo").toArray().isEmpty());

    // "(0008,0016) UI [1.2.840...] #  26, 1 SOPClassUID" for every top-level element.
    const QString dump = QString::fromUtf8(run("dcmdump", {"-M", storedFile(ctObject)}));
    // Anchored with no leading space, so indented nested lines do not match. The groups are group,
    // element, VR and the length after '#': the example line above gives "0008", "0016", "UI",
    // "26".
    const QRegularExpression line(QStringLiteral("^\\(([0-9a-f]{4}),([0-9a-f]{4})\\) (\\w\\w) .*# +(\\d+),"));
    QStringList expected;
    // Lines before the "# Dicom-Data-Set" header are file meta information, which the reply keeps
    // under "metainfo", not "dataset".
    bool inDataset = false;
    for (const QString &text : dump.split('\n')) {
        if (text.startsWith("# Dicom-Data-Set"))
            inDataset = true;
        const QRegularExpressionMatch match = line.match(text);
        // Sequence lengths depend on how the file encodes its items.
        if (inDataset && match.hasMatch() && match.captured(3) != "SQ" && match.captured(1) != "fffe")
            expected.append(match.captured(1) + match.captured(2) + match.captured(3) + match.captured(4));
    }
    QStringList written;
    quint32 previous = 0;
    for (const QJsonValue &value : dataset) {
        const QJsonObject entry = value.toObject();
        const QJsonArray tag = entry.value("tag").toArray();
        // The group goes into the high 16 bits, so ["0028","0010"] becomes 0x00280010. Requiring
        // each key to be greater than the last checks the sort order and rules out duplicates.
        const quint32 key = tag.at(0).toString().toUInt(nullptr, 16) << 16 | tag.at(1).toString().toUInt(nullptr, 16);
        EXPECT_GT(key, previous);
        previous = key;
        // Skips sequences to mirror the dump filter, so both lists hold the same kind of entries.
        if (entry.value("vr").toString() != "SQ")
            written.append(tag.at(0).toString() + tag.at(1).toString() + entry.value("vr").toString()
                           + entry.value("len").toString());
        if (tag == QJsonArray{"7fe0", "0010"}) {
            EXPECT_TRUE(entry.value("unread").toBool());
        }
    }
    // Joined into strings so that a mismatch prints both sequences in full.
    EXPECT_EQ(written.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());

    // Another study's UID with this object: nothing of it is shown.
    storeFiles({modifiedCopy(ctSmallPath(), folder.filePath("src/other.dcm"),
                             {"-m", "(0020,000D)=1.2.826.0.1.3680043.10.8.1", "-m",
                              "(0020,000E)=1.2.826.0.1.3680043.10.8.2", "-m",
                              "(0008,0018)=1.2.826.0.1.3680043.10.8.3"})});
    // The copy has its own study, series and object UIDs, so ctObject under the copy's study and
    // series is a pair that does not exist.
    const StorageReply outside = storageRequest(
        "/find/tags", "session=10&study=1.2.826.0.1.3680043.10.8.1&series=1.2.826.0.1.3680043.10.8.2&object=" + ctObject);
    EXPECT_EQ(outside.status, 404);
    EXPECT_EQ(outside.body, "object not found");
    // Another user's session finds neither.
    ASSERT_EQ(storageRequest("/session/create", "id=11&user=2", "{}").status, 201);
    // Session 11 belongs to user 2, whose storage holds neither file.
    EXPECT_EQ(storageRequest("/find/tags", "session=11&study=" + ctStudy + "&series=" + ctSeries + "&object=" + ctObject)
                  .status,
              404);
    // The CT image is neither encapsulated PDF nor an editable report, so both endpoints answer
    // 400 with their own message.
    const StorageReply image = storageRequest("/find/pdf", query);
    EXPECT_EQ(image.status, 400);
    EXPECT_EQ(image.body, "object is not encapsulated pdf");
    const StorageReply report = storageRequest("/find/report", query);
    EXPECT_EQ(report.status, 400);
    EXPECT_EQ(report.body, "object is not editable report");
}

// Runs every test of the suite once for each database dialect.
INSTANTIATE_FOR_EVERY_DIALECT(ObjectAccess);

} // namespace
