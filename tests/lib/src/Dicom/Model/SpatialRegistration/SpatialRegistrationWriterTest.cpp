/*
 * Writes spatial registrations with SpatialRegistrationWriter and checks the result three ways:
 * the dcmdump text of the saved file, SpatialRegistrationReader on a tag reader, and
 * SpatialRegistrationObject on loaded tags. Image series come from the ImageSeriesFixtures
 * helpers: one generated three-slice series and one built on the rtdose.dcm sample. The lists
 * passed to writeRegistrations run in parallel, one entry per registration. The writer rejects
 * mismatched lengths, empty lists, a null series or an unknown layout kind before the dataset
 * gains any element. A last test pins down how matrixType chooses RIGID or RIGID_SCALE and that
 * matrixText keeps each value within 16 characters.
 */
#include "../Image/ImageSeriesFixtures.h"

#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/Dcmtk/DcmtkDicomTagWriter.h"
#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"
#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/Model/SpatialRegistration/DicomSpatialRegistrationObject.h"
#include "Dicom/Model/SpatialRegistration/DicomSpatialRegistrationReader.h"
#include "Dicom/Model/SpatialRegistration/SpatialRegistrationWriter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

using namespace ImageSeriesFixtures;

namespace {

// Three slices at z 0, 5 and 10 (instance numbers 1 to 3).
std::shared_ptr<ImageSeries> sliceSeries()
{
    QVector<GeneratedImage> images;
    for (int i = 0; i < 3; ++i)
        images.append(GeneratedImage(QStringLiteral("1.2.3.1.%1").arg(i + 1), i + 1, {i * 5.0}));
    return std::make_shared<TestDicomImageSeries>(entriesOf(images));
}

std::shared_ptr<ImageSeries> doseSeries(QString *uid)
{
    // The sample may be missing. Then null is returned and uid is left untouched.
    const auto dose = sampleObject("rtdose.dcm");
    if (!dose)
        return nullptr;
    *uid = dose->uid();
    // The dose is one image object entry with frame index -1.
    return std::make_shared<TestDicomImageSeries>(QVector<DicomImageSeries::ImageObjectEntry>{{dose, -1}});
}

Matrix4x4d scaled()
{
    // Setting (0,0) to 2 makes the first row's length 2, so matrixType gives RIGID_SCALE. The
    // 1e-20 element checks that tiny values survive writing.
    Matrix4x4d m = Matrix4x4d::translation(-12.5, 3, 1e-20);
    m(0, 0) = 2;
    return m;
}

} // namespace

TEST(SpatialRegistrationWriterTest, WritesARegistrationThatReadsBack)
{
    QString doseUid;
    const std::shared_ptr<ImageSeries> dose = doseSeries(&doseUid);
    ASSERT_TRUE(dose);
    auto fileFormat = std::make_shared<DcmFileFormat>();
    DcmtkFileFormatContainer container(fileFormat);
    // The container hands out a writer over its DcmFileFormat. Instance UIDs are written through
    // that writer's tag writer before the header.
    const std::shared_ptr<SpatialRegistrationWriter> registration = container.spatialRegistrationWriter(QString());
    ASSERT_TRUE(registration);
    SpatialRegistrationWriter &writer = *registration;
    ASSERT_TRUE(writer.tagWriter()->writeInstanceUids(QStringLiteral("1.2.3.7.1"), QStringLiteral("1.2.3.7"),
                                                      QStringLiteral("1.2.3")));
    ASSERT_TRUE(writer.writeHeader(4, QStringLiteral("1.2.3.100"), QStringLiteral("FUSION"), QStringLiteral("ct to dose"),
                                   QStringLiteral("Doe^Jane"), QStringLiteral("HFS"), QString(),
                                   QStringLiteral("Ref^Doc"), QStringLiteral("Maker")));
    ASSERT_TRUE(writer.writeRegistrations(QStringLiteral("1.2.3"), {QStringLiteral("1.2.3.9"), QString()},
                                          {Matrix4x4d(), scaled()}, {QStringLiteral("1.2.3"), QStringLiteral("9.8.7")},
                                          {QStringLiteral("1.2.3.1"), QStringLiteral("9.8.7.1")}, {sliceSeries(), dose},
                                          ImageSeries::SeriesOrder));
    // The sequence exists now.
    EXPECT_FALSE(writer.writeRegistrations(QStringLiteral("1.2.3"), {QStringLiteral("1.2.3.9")}, {Matrix4x4d()},
                                           {QStringLiteral("1.2.3")}, {QStringLiteral("1.2.3.1")}, {sliceSeries()},
                                           ImageSeries::SeriesOrder));

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("reg.dcm"));
    ASSERT_TRUE(container.copyTo(path));
    int exitCode = 0;
    const QString text = dcmdumpText(path, &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(text.contains(QStringLiteral("SpatialRegistrationStorage"))) << text.toStdString();
    // dcmdump shows the identity and scaled() row by row in their shortest decimal forms.
    EXPECT_TRUE(text.contains(QStringLiteral("[1\\0\\0\\0\\0\\1\\0\\0\\0\\0\\1\\0\\0\\0\\0\\1]"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("[2\\0\\0\\-12.5\\0\\1\\0\\3\\0\\0\\1\\1e-20\\0\\0\\0\\1]")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("RIGID_SCALE")));
    EXPECT_TRUE(text.contains(QStringLiteral("(0070,0084) PN [Doe^Jane]")));

    DcmtkObjectFile file(path);
    ASSERT_TRUE(file.open(0));
    const std::shared_ptr<DicomTagReader> reader = file.tagReader(QStringLiteral("default"));
    ASSERT_EQ(SpatialRegistrationReader::registrationCount(reader), 2);
    // Tolerance 0: the written texts read back to exactly the same doubles.
    EXPECT_TRUE(Matrix4x4d::fuzzyCompare(SpatialRegistrationReader::matrix(reader, 0), Matrix4x4d(), 0));
    EXPECT_TRUE(Matrix4x4d::fuzzyCompare(SpatialRegistrationReader::matrix(reader, 1), scaled(), 0));
    // Registration 0 lists no frame references for the slices. The multi-frame dose gives one
    // reference per frame, 15 in all, the last with zero-based frame index 14.
    EXPECT_TRUE(SpatialRegistrationReader::referencedImages(reader, 0).isEmpty());
    const QVector<ImageReference> doseFrames = SpatialRegistrationReader::referencedImages(reader, 1);
    ASSERT_EQ(doseFrames.size(), 15);
    EXPECT_EQ(doseFrames.at(14), ImageReference(InstanceReference(doseUid, "1.2.840.10008.5.1.4.1.1.481.2"), 14));
    // The slices of this study and the dose of the other one, each instance once.
    EXPECT_EQ(reader->itemCount(TagKey(0x0008, 0x1115)), 1u);
    EXPECT_EQ(reader->itemCount(TagKey(0x0008, 0x1200)), 1u);
    // There are three instance items for the three slices under the one referenced series, and one
    // under the other study item, whose study UID is 9.8.7.
    EXPECT_EQ(reader->itemReader(TagKey(0x0008, 0x1115), 0)->itemCount(TagKey(0x0008, 0x114A)), 3u);
    const auto otherStudy = reader->itemReader(TagKey(0x0008, 0x1200), 0);
    EXPECT_EQ(otherStudy->readTagString(TagKey(0x0020, 0x000D)), QStringLiteral("9.8.7"));
    EXPECT_EQ(otherStudy->itemReader(TagKey(0x0008, 0x1115), 0)->itemCount(TagKey(0x0008, 0x114A)), 1u);

    // The model object reads the same file.
    const ObjectTags loaded = Object::loadFromTagReader(&file, QStringLiteral("default"), nullptr);
    file.close();
    SpatialRegistrationObject object(QStringLiteral("1.2.3.7.1"), SpatialRegistrationObject::sopClassUid());
    ASSERT_TRUE(object.setTags(loaded));
    // Registration 0 keeps the frame of reference passed to the writer. Registration 1 shows its
    // 15 frames and a single matrix.
    EXPECT_EQ(object.frameOfReferenceUid(0), QStringLiteral("1.2.3.9"));
    EXPECT_EQ(object.referencedImages(1).size(), 15);
    EXPECT_EQ(object.matrices(1).size(), 1);
}

TEST(SpatialRegistrationWriterTest, RefusesInconsistentListsBeforeWritingAnything)
{
    const std::shared_ptr<ImageSeries> slices = sliceSeries();
    const QVector<QString> one{QStringLiteral("1.2.3.9")};
    const QVector<QString> study{QStringLiteral("1.2.3")};
    const QVector<QString> series{QStringLiteral("1.2.3.1")};
    struct Case
    {
        const char *name;
        QVector<QString> frames;
        QVector<Matrix4x4d> matrices;
        QVector<std::shared_ptr<ImageSeries>> images;
        int kind;
    };
    // Each case would produce malformed data: three matrices against two frames of reference,
    // empty lists, a null series, and a layout kind of 7. The dataset must stay empty, so all
    // lists are checked before any write.
    const Case cases[] = {
        {"three matrices, two frames of reference", {"1.2.3.9", "1.2.3.8"}, {Matrix4x4d(), Matrix4x4d(), Matrix4x4d()},
         {slices, slices, slices}, ImageSeries::SeriesOrder},
        {"no matrices", {}, {}, {}, ImageSeries::SeriesOrder},
        {"no image series", one, {Matrix4x4d()}, {nullptr}, ImageSeries::SeriesOrder},
        {"no layout of that kind", one, {Matrix4x4d()}, {slices}, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DcmDataset dataset;
        SpatialRegistrationWriter writer(std::make_shared<DcmtkDicomTagWriter>(&dataset, QString()));
        // Study and series lists are padded to the length of frames, so only frames, matrices,
        // images and kind vary between cases.
        QVector<QString> studies(c.frames.size(), study.first());
        QVector<QString> seriesUids(c.frames.size(), series.first());
        EXPECT_FALSE(writer.writeRegistrations(study.first(), c.frames, c.matrices, studies, seriesUids, c.images, c.kind));
        EXPECT_EQ(dataset.card(), 0u);
    }
    // With a null tag writer, both calls fail.
    SpatialRegistrationWriter none(nullptr);
    EXPECT_FALSE(none.writeHeader(1, {}, {}, {}, {}, {}, {}, {}, {}));
    EXPECT_FALSE(none.writeRegistrations(study.first(), one, {Matrix4x4d()}, study, series, {slices}, 0));
}

TEST(SpatialRegistrationWriterTest, MatrixTypeFollowsTheLengthOfTheFirstRow)
{
    // Identity and pure translation are RIGID. A first row of length 2, or one holding NaN, gives
    // RIGID_SCALE, so any first-row length other than 1 counts as scaled.
    EXPECT_EQ(SpatialRegistrationWriter::matrixType(Matrix4x4d()), QStringLiteral("RIGID"));
    EXPECT_EQ(SpatialRegistrationWriter::matrixType(Matrix4x4d::translation(5, 6, 7)), QStringLiteral("RIGID"));
    EXPECT_EQ(SpatialRegistrationWriter::matrixType(scaled()), QStringLiteral("RIGID_SCALE"));
    Matrix4x4d broken;
    broken(0, 1) = std::nan("");
    EXPECT_EQ(SpatialRegistrationWriter::matrixType(broken), QStringLiteral("RIGID_SCALE"));
    // Every value fits a DS value.
    Matrix4x4d precise;
    // At seventeen significant digits this value would not fit a DS value, so matrixText must
    // shorten each element to 16 characters or fewer.
    precise(0, 3) = -123.45678901234567;
    for (const QString &value : SpatialRegistrationWriter::matrixText(precise).split('\\'))
        EXPECT_LE(value.size(), 16) << value.toStdString();
}
