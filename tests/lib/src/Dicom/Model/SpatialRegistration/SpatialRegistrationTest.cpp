/*
 * Tests SpatialRegistrationReader on registration items built in memory and
 * SpatialRegistrationObject on a full tag set. Matrices are turned into text by matrixText, so
 * parsing is checked as a round trip. The reader returns each matrix of an item and also their
 * combined product. Short, missing or malformed data make it log errors and fall back to default
 * matrices. The object answers counts, frame of reference, referenced images and matrices from its
 * tags, returns empty answers before setTags, and keeps those answers through clone().
 */
#include "Dicom/Model/SpatialRegistration/DicomSpatialRegistrationObject.h"
#include "Dicom/Model/SpatialRegistration/DicomSpatialRegistrationReader.h"

#include "RecordingLog.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace Tessal;
using namespace Tessal::Dicom;

namespace {

// Shorthand for a TagEntry keyed by group and element, with VR UN by default and -1 as the fourth
// argument.
TagEntry entry(quint16 group, quint16 element, const QVariant &value, Vr vr = UN)
{
    return TagEntry(TagKey(group, element), value, vr, -1);
}

QString matrixText(const Matrix4x4d &matrix)
{
    QStringList parts;
    // Element k sits at row k/4 and column k%4, so the text runs row by row. Seventeen significant
    // digits let each double read back exactly.
    for (int k = 0; k < 16; ++k)
        parts.append(QString::number(matrix(k / 4, k % 4), 'g', 17));
    return parts.join(QLatin1Char('\\'));
}

// One registration item: a frame of reference and a (0070,0309) sequence with one item. That
// item's (0070,030A) sequence holds one matrix item per string, each of type RIGID.
TagList registrationItem(const QStringList &matrices, const QString &frameOfReference = QString("1.2.9"))
{
    QVector<TagList> items;
    for (const QString &matrix : matrices)
        items.append({entry(0x3006, 0x00C6, matrix, DS), entry(0x0070, 0x030C, QString("RIGID"), CS)});
    const TagSequence registration = TagSequence::fromTags({entry(0x0070, 0x030A, TagSequence::fromItems(items).toVariant(), SQ)});
    return {entry(0x0020, 0x0052, frameOfReference, UI), entry(0x0070, 0x0309, registration.toVariant(), SQ)};
}

Matrix4x4d rotationZ90()
{
    const double values[16] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return Matrix4x4d(values);
}

bool equal(const Matrix4x4d &a, const Matrix4x4d &b)
{
    // A tolerance of 1e-12 absorbs rounding in the matrix product.
    return Matrix4x4d::fuzzyCompare(a, b, 1e-12);
}

} // namespace

TEST(SpatialRegistrationReaderTest, CombinedMatrixAppliesTheFirstMatrixFirst)
{
    const Matrix4x4d translation = Matrix4x4d::translation(10, 0, 0);
    const TagSequence registrations
        = TagSequence::fromItems({registrationItem({matrixText(translation), matrixText(rotationZ90())})});
    const QVector<Matrix4x4d> matrices = SpatialRegistrationReader::matrices(registrations, 0);
    ASSERT_EQ(matrices.size(), 2);
    EXPECT_TRUE(equal(matrices.at(0), translation));
    EXPECT_TRUE(equal(matrices.at(1), rotationZ90()));
    // The combined matrix is rotation times translation, so the first matrix listed, the
    // translation, acts first on a column vector.
    EXPECT_TRUE(equal(SpatialRegistrationReader::matrix(registrations, 0), rotationZ90() * translation));
}

TEST(SpatialRegistrationReaderTest, BadMatricesAndMissingItems)
{
    TestSupport::LogRecorder log;
    // Item 0 has only twelve values, item 1 has no registration sequence, and item 2 has one
    // non-numeric value among sixteen.
    const TagSequence registrations = TagSequence::fromItems({
        registrationItem({"1\\0\\0\\0\\0\\1\\0\\0\\0\\0\\1\\0"}),
        {entry(0x0020, 0x0052, QString("1.2.9"), UI)},
        registrationItem({"2\\x\\0\\0\\0\\1\\0\\0\\0\\0\\1\\0\\0\\0\\0\\1"}),
    });
    const QVector<Matrix4x4d> twelve = SpatialRegistrationReader::matrices(registrations, 0);
    ASSERT_EQ(twelve.size(), 1);
    // Twelve values give one all-zero matrix and an error naming matrix #1 of RCS #1, yet the
    // combined matrix still equals the default Matrix4x4d.
    EXPECT_FALSE(twelve.first().isNonZero());
    EXPECT_FALSE(log.messages().filter("invalid Frame of Reference Transformation Matrix #1 of RCS #1").isEmpty());
    EXPECT_TRUE(equal(SpatialRegistrationReader::matrix(registrations, 0), Matrix4x4d()));

    log.clear();
    // A missing sequence gives an empty list and a zero matrix. Each of the two calls logs the
    // RCS#2 message once.
    EXPECT_TRUE(SpatialRegistrationReader::matrices(registrations, 1).isEmpty());
    EXPECT_FALSE(SpatialRegistrationReader::matrix(registrations, 1).isNonZero());
    EXPECT_EQ(log.messages().filter("no registration matrices for RCS#2").size(), 2);

    log.clear();
    const Matrix4x4d partial = SpatialRegistrationReader::matrices(registrations, 2).first();
    // The non-numeric value becomes 0 while its neighbours keep their values, and nothing is
    // logged.
    EXPECT_EQ(partial(0, 0), 2.0);
    EXPECT_EQ(partial(0, 1), 0.0);
    EXPECT_TRUE(log.messages().isEmpty());
    // Indexes below zero or past the three items give a zero matrix without logging.
    EXPECT_FALSE(SpatialRegistrationReader::matrix(registrations, -1).isNonZero());
    EXPECT_FALSE(SpatialRegistrationReader::matrix(registrations, 3).isNonZero());
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST(SpatialRegistrationObjectTest, AnswersFromItsTagsAndSurvivesCloning)
{
    auto object = std::make_shared<SpatialRegistrationObject>("1.2.3", SpatialRegistrationObject::sopClassUid());
    // Before setTags, the count is -1 and the other answers are zero or empty.
    EXPECT_EQ(object->registrationCount(), -1);
    EXPECT_FALSE(object->matrix(0).isNonZero());
    EXPECT_TRUE(object->matrices(0).isEmpty());
    EXPECT_TRUE(object->referencedImages(0).isEmpty());
    EXPECT_TRUE(object->frameOfReferenceUid(0).isEmpty());

    // The second item has an empty frame of reference, a translation, and a referenced image with
    // frame number text 2, which reads back as frame index 1.
    TagList second = registrationItem({matrixText(Matrix4x4d::translation(1, 2, 3))}, QString());
    second.append(entry(0x0008, 0x1140,
                        TagSequence::fromItems({{entry(0x0008, 0x1155, QString("1.5"), UI),
                                                 entry(0x0008, 0x1150, QString("1.6"), UI),
                                                 entry(0x0008, 0x1160, QString("2"), IS)}})
                            .toVariant(),
                        SQ));
    ObjectTags tags;
    tags.dataset = {entry(0x0008, 0x0018, QString("1.2.3"), UI),
                    entry(0x0070, 0x0308,
                          TagSequence::fromItems({registrationItem({matrixText(Matrix4x4d())}), second}).toVariant(),
                          SQ)};
    ASSERT_TRUE(object->setTags(tags));
    EXPECT_EQ(object->registrationCount(), 2);
    EXPECT_EQ(object->frameOfReferenceUid(0), QStringLiteral("1.2.9"));
    EXPECT_EQ(object->referencedImages(1), (QVector<ImageReference>{ImageReference(InstanceReference("1.5", "1.6"), 1)}));
    EXPECT_TRUE(equal(object->matrix(1), Matrix4x4d::translation(1, 2, 3)));

    const std::shared_ptr<Object> copy = object->clone();
    // clone() returns an Object pointer. qobject_cast shows the copy is still a
    // SpatialRegistrationObject with both registrations.
    auto *registration = qobject_cast<SpatialRegistrationObject *>(copy.get());
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(registration->registrationCount(), 2);
    EXPECT_TRUE(SpatialRegistrationObject::isSpatialRegistration("1.2.840.10008.5.1.4.1.1.66.1"));
    EXPECT_EQ(SpatialRegistrationObject::modalityCode(), QStringLiteral("REG"));
}
