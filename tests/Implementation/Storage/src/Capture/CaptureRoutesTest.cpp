/*
 * Exercises the capture routes, which turn an uploaded PNG, an HTML or PDF document, or a report
 * text into a new stored DICOM object in an existing study, once per database dialect. SetUp
 * stores CT_small as series 1 and a modified copy as series 4 with body part HEAD. capture() adds
 * session 10 and that CT study to every query. Tests check results through database counts, dumps
 * of the written files, and the DCMTK tools dcm2pdf, dsrdump and dcmdump, with pdftotext reading
 * the extracted PDF. A last test checks which image sources htmlToPdf draws into the PDF.
 */
#include "Objects/StoredObjectsFixture.h"

#include "Capture/CaptureRoutes.h"
#include "Capture/HtmlDocumentPdf.h"
#include "Context/Context.h"
#include "Context/ContextManager.h"
#include "Dicom/Model/DicomObject.h"
#include "Import/ImportContext.h"
#include "Sessions/StoragePageContext.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

using namespace Nimbra;
using namespace Nimbra::Storage::Testing;
using namespace StorageTest;

namespace {

// Encodes a PNG of the given size filled with one half-transparent colour; captures of it are
// expected to be stored as RGB with three samples per pixel.
QByteArray png(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(200, 40, 10, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class CaptureRoutes : public StoredObjectsTest
{
protected:
    void SetUp() override
    {
        StoredObjectsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // CT_small (series 1) and a second series numbered 4.
        storeFiles({ctSmallPath(),
                    modifiedCopy(ctSmallPath(), folder.filePath("src/second.dcm"),
                                 {"-m", "(0020,000E)=1.2.826.0.1.3680043.10.7.2", "-m", "(0020,0011)=4", "-m",
                                  "(0008,0018)=1.2.826.0.1.3680043.10.7.3", "-i", "(0018,0015)=HEAD"})});
    }

    // Every capture goes to session 10 and the CT study; query is appended after an "&", so it may
    // be empty or hold several items.
    StorageReply capture(const QString &route, const QString &query, const QByteArray &body)
    {
        return storageRequest(route, "session=10&study=" + ctStudy + "&" + query, body);
    }

    // Counts every stored object row; the refusal test compares it before and after.
    int objectRows() { return count("select count(*) from DICOM_OBJECT"); }
};

TEST_P(CaptureRoutes, AnImageWithStudyAndModalityBecomesANewSecondaryCaptureSeries)
{
    // No series is named, so a new series is made from the modality and equipment items.
    const StorageReply reply = capture("/capture/image", "modality=OT&equipmentManufacturer=Maker", png({20, 10}));
    ASSERT_EQ(reply.status, 201) << reply.body.toStdString();
    const QJsonObject uids = jsonOf(reply.body);
    // The reply holds exactly the two new UIDs and nothing else.
    ASSERT_EQ(uids.keys(), (QStringList{"instanceUid", "seriesUid"}));
    const QString file = storedFile(uids.value("instanceUid").toString());
    // The stored file lies in a folder named by the series UID and carries the instance UID as its
    // name.
    EXPECT_TRUE(file.endsWith(uids.value("seriesUid").toString() + "/" + uids.value("instanceUid").toString()));

    // The dumps show a secondary capture: DERIVED\SECONDARY image type, WSD conversion type, RGB
    // with three samples, the next Series Number, instance number 1, the given manufacturer and
    // the study patient's id.
    EXPECT_TRUE(dumped(file, "0008,0016").contains("[1.2.840.10008.5.1.4.1.1.7]"));
    EXPECT_TRUE(dumped(file, "0008,0008").contains("[DERIVED\\SECONDARY]"));
    EXPECT_TRUE(dumped(file, "0008,0064").contains("[WSD]"));
    EXPECT_TRUE(dumped(file, "0028,0004").contains("[RGB]"));
    EXPECT_TRUE(dumped(file, "0028,0002").contains(" 3"));
    EXPECT_TRUE(dumped(file, "0020,0011").contains("[5]")) << "the study's largest Series Number is 4";
    EXPECT_TRUE(dumped(file, "0020,0013").contains("[1]"));
    EXPECT_TRUE(dumped(file, "0008,0070").contains("[Maker]"));
    EXPECT_TRUE(dumped(file, "0010,0020").contains("[1CT1]"));
    // The two CT objects plus the capture, so the study's series count rises from 2 to 3.
    EXPECT_EQ(objectRows(), 3);
    EXPECT_EQ(count("select SERIES_COUNT from DICOM_STUDY"), 3);

    // A second capture into that series numbers on.
    const StorageReply again =
        capture("/capture/image", "series=" + uids.value("seriesUid").toString() + "&modality=XX", png({4, 4}));
    ASSERT_EQ(again.status, 201) << again.body.toStdString();
    // Naming the series adds the second image to it as instance number 2.
    EXPECT_TRUE(dumped(storedFile(jsonOf(again.body).value("instanceUid").toString()), "0020,0013").contains("[2]"));
}

TEST_P(CaptureRoutes, ASourceImageGivesItsSeriesAndReferencesTheFrame)
{
    // The source items name the second stored CT series and instance, together with its SOP class.
    const QString source = "sourceSeries=1.2.826.0.1.3680043.10.7.2&sourceInstance=1.2.826.0.1.3680043.10.7.3"
                           "&sourceClass=1.2.840.10008.5.1.4.1.1.2";
    const StorageReply reply = capture("/capture/image", source + "&sourceFrame=2", png({8, 8}));
    ASSERT_EQ(reply.status, 201) << reply.body.toStdString();
    const QString file = storedFile(jsonOf(reply.body).value("instanceUid").toString());
    // The referenced frame is written one higher than sourceFrame: 2 becomes 3.
    EXPECT_TRUE(dumped(file, "0008,2112/0008,1160").contains("[3]"));
    EXPECT_TRUE(dumped(file, "0008,1115/0020,000e").contains("[1.2.826.0.1.3680043.10.7.2]"));
    // With no modality or region items, the capture takes CT and HEAD from the source series.
    EXPECT_TRUE(dumped(file, "0008,0060").contains("[CT]"));
    EXPECT_TRUE(dumped(file, "0018,0015").contains("[HEAD]"));
}

TEST_P(CaptureRoutes, RefusalsLeaveStorageUntouched)
{
    // A series of another stored study of the same user.
    storeFiles({modifiedCopy(ctSmallPath(), folder.filePath("src/other.dcm"),
                             {"-m", "(0020,000D)=1.2.826.0.1.3680043.10.8.1", "-m",
                              "(0020,000E)=1.2.826.0.1.3680043.10.8.2", "-m",
                              "(0008,0018)=1.2.826.0.1.3680043.10.8.3"})});
    // Row count before the refusals; none of them may add a row.
    const int before = objectRows();
    const QString source = "sourceSeries=1.2.826.0.1.3680043.10.7.2&sourceInstance=1.2.826.0.1.3680043.10.7.3"
                           "&sourceClass=1.2.840.10008.5.1.4.1.1.2";
    struct Case
    {
        const char *route;
        QString query;
        QByteArray body;
        int status;
        QByteArray reply;
    };
    // The cases cover a modality or region that differs from the source series, incomplete source
    // items, no series items at all, a body that is not an image or is 20000 pixels wide, a series
    // of another study, an unknown series, document routes with a modality other than DOC, a pdf
    // capture without type, and data sources that do not resolve.
    const Case cases[] = {
        {"/capture/image", "modality=MR&" + source, png({8, 8}), 400, "different series modality"},
        {"/capture/image", "region=ARM&" + source, png({8, 8}), 400, "different series region"},
        {"/capture/image", "modality=OT&sourceInstance=1.2.3", png({8, 8}), 400, "not enough source image parameters"},
        {"/capture/image", "sourceSeries=1.2.826.0.1.3680043.10.7.2", png({8, 8}), 400,
         "not enough source image parameters"},
        {"/capture/image", "modality=OT&sourceFrame=0", png({8, 8}), 400, "not enough source image parameters"},
        {"/capture/image", "", png({8, 8}), 400, "not enough series parameters"},
        {"/capture/image", "modality=OT", "not an image", 400, "invalid image"},
        // The header alone tells the size: nothing this large is decoded.
        {"/capture/image", "modality=OT", png({20000, 2}), 400, "invalid image"},
        {"/capture/image", "series=1.2.826.0.1.3680043.10.8.2", png({8, 8}), 400, "invalid study uid"},
        {"/capture/image", "series=1.2.826.0.1.3680043.10.9.9", png({8, 8}), 404, "series not found"},
        {"/capture/pdf", "type=pdf&modality=OT", "%PDF", 400, "invalid series modality"},
        {"/capture/pdf", "type=pdf&modality=doc", "%PDF", 400, "invalid series modality"},
        {"/capture/report", "modality=DOC", "text", 400, "invalid series modality"},
        {"/capture/pdf", "modality=DOC", "%PDF", 400, "query item expected: type"},
        {"/capture/image", "modality=OT&dataSource=receiver&dataSourceId=5", png({8, 8}), 400, "invalid import context"},
        {"/capture/image", "modality=OT&dataSource=remote&dataSourceId=5", png({8, 8}), 400,
         "invalid remote study context"},
    };
    for (const Case &c : cases) {
        const StorageReply reply = capture(c.route, c.query, c.body);
        EXPECT_EQ(reply.status, c.status) << c.route << "?" << c.query.toStdString();
        EXPECT_EQ(reply.body, c.reply) << c.route << "?" << c.query.toStdString();
    }
    // An unknown study is answered with 404 and a JSON error word, unlike the plain-text refusals
    // above.
    const StorageReply missing =
        storageRequest("/capture/report", "session=10&study=1.2.826.0.1.3680043.10.9.1", "text");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(jsonOf(missing.body).value("error").toString(), "studyNotFound");
    EXPECT_EQ(objectRows(), before);
    // Still three series: the two CT series and the other study's one.
    EXPECT_EQ(count("select count(*) from DICOM_SERIES"), 3);
}

TEST_P(CaptureRoutes, DocumentsAndReportsAreStoredAndReadBack)
{
    // Holds the PDFs extracted for checking; it is removed when the test ends.
    QTemporaryDir work;
    // HTML printed to PDF: its text survives the round trip.
    const QByteArray html = "<html><body><h1>Befund</h1><p>Leber unauff\xc3\xa4llig</p>"
                            "<img src=\"file:///etc/hostname\"></body></html>";
    // The HTML is printed to PDF and stored with modality DOC, with the title item as the document
    // title.
    const StorageReply printed = capture("/capture/pdf", "type=html&title=Brief", html);
    ASSERT_EQ(printed.status, 201) << printed.body.toStdString();
    const QString printedFile = storedFile(jsonOf(printed.body).value("instanceUid").toString());
    EXPECT_TRUE(dumped(printedFile, "0008,0060").contains("[DOC]"));
    EXPECT_TRUE(dumped(printedFile, "0042,0010").contains("[Brief]"));
    // dcm2pdf extracts the encapsulated PDF, and pdftotext writes its text to standard output
    // ("-").
    const QString pdfPath = work.filePath("printed.pdf");
    run("dcm2pdf", {printedFile, pdfPath});
    const QString text = QString::fromUtf8(run("pdftotext", {pdfPath, "-"}));
    EXPECT_TRUE(text.contains("Befund")) << text.toStdString();
    // The PDF may set "ff" as one ligature glyph.
    EXPECT_TRUE(text.contains(QStringLiteral("Leber unau")) && text.contains(QStringLiteral("\u00e4llig")))
        << text.toStdString();

    // A PDF body is kept byte for byte, and "/find/pdf" returns it.
    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.drawText(100, 100, "kept");
    }
    // DICOM values have even length, so an odd-length PDF is padded here, letting the extracted
    // bytes equal pdf exactly.
    if (pdf.size() % 2)
        pdf.append('\n');
    // type=pdf stores the body as given instead of printing it.
    const StorageReply stored = capture("/capture/pdf", "type=pdf", pdf);
    ASSERT_EQ(stored.status, 201) << stored.body.toStdString();
    const QJsonObject uids = jsonOf(stored.body);
    const QString storedPdf = work.filePath("stored.pdf");
    run("dcm2pdf", {storedFile(uids.value("instanceUid").toString()), storedPdf});
    EXPECT_EQ(TestSupport::readFile(storedPdf), pdf);
    const QString objectQuery = "session=10&study=" + ctStudy + "&series=" + uids.value("seriesUid").toString()
        + "&object=" + uids.value("instanceUid").toString();
    // The object is looked up by study, series and instance UID, and the reply body is the PDF
    // itself.
    const StorageReply found = storageRequest("/find/pdf", objectQuery);
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.body, pdf);
    // Two document captures without a series make two series.
    EXPECT_NE(uids.value("seriesUid"), jsonOf(printed.body).value("seriesUid"));

    // A report reads back as the text it was given; DCMTK's SR reader takes it.
    const QString report = QStringLiteral("Befund: <b>unauff\u00e4llig</b>");
    // An empty query is enough for a report: no series, modality or type items are needed.
    const StorageReply written = capture("/capture/report", "", report.toUtf8());
    ASSERT_EQ(written.status, 201) << written.body.toStdString();
    const QJsonObject reportUids = jsonOf(written.body);
    const QString reportFile = storedFile(reportUids.value("instanceUid").toString());
    EXPECT_TRUE(QString::fromUtf8(run("dsrdump", {reportFile})).contains(QStringLiteral("unauff\u00e4llig")));
    const StorageReply read = storageRequest("/find/report", "session=10&study=" + ctStudy + "&series="
                                                                 + reportUids.value("seriesUid").toString()
                                                                 + "&object=" + reportUids.value("instanceUid").toString());
    EXPECT_EQ(read.status, 200);
    // /find/report returns the exact UTF-8 text, with its markup.
    EXPECT_EQ(QString::fromUtf8(read.body), report);
    // Only this capture is stored as an editable report; the two documents are not.
    EXPECT_EQ(count("select count(*) from DICOM_OBJECT where OBJECT_TYPE='EDITABLE REPORT'"), 1);
}

// What a validating peer requires of each kind: the General Study module's
// Type 2 attributes from the study, the Type 1 ones of an encapsulated PDF,
// the image's Patient Orientation and the report's procedure step sequence.
TEST_P(CaptureRoutes, WrittenObjectsCarryWhatTheirModulesRequire)
{
    // Each kind lists the dump lines it must contain on top of the common ones added below.
    const struct
    {
        const char *route;
        const char *query;
        QByteArray body;
        QStringList present;
    } cases[] = {
        {"/capture/image", "modality=OT", png({4, 4}), {"(0020,0020) CS (no value available)"}},
        {"/capture/pdf", "type=html&title=Brief", "<p>text</p>", {"(0008,0064) CS [WSD]", "(0028,0301) CS [YES]"}},
        {"/capture/report", "", "text", {"(0008,1111) SQ (Sequence with explicit length #=0)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.route);
        const StorageReply reply = capture(c.route, c.query, c.body);
        ASSERT_EQ(reply.status, 201) << reply.body.toStdString();
        const QString file = storedFile(jsonOf(reply.body).value("instanceUid").toString());
        const QString dump = QString::fromUtf8(run("dcmdump", {"-Un", file}));
        QStringList expected = c.present;
        // Every kind also carries the empty referring physician and the study id 1CT1, both taken
        // from the study.
        expected << "(0008,0090) PN (no value available)" << "(0020,0010) SH [1CT1]";
        for (const QString &line : qAsConst(expected))
            EXPECT_TRUE(dump.contains(line)) << line.toStdString() << "\n" << dump.toStdString();
    }
}

TEST_P(CaptureRoutes, ACaptureIntoAnImportedStudyStoresThatStudy)
{
    // Study UID of MR_small, which only the import holds; no stored row has it.
    const QString mrStudy = QStringLiteral("1.3.6.1.4.1.5962.1.2.4.20040826185059.5457");
    // An import of session 10 holding MR_small, not stored.
    ASSERT_EQ(storageRequest("/pageContext/create", "id=10&session=10").status, 201);
    // Import context 5 belongs to page context 10, and so to session 10.
    const std::shared_ptr<Storage::ImportContext> import =
        Storage::ImportContext::create(5, Storage::PageContext::find(10), 1, -1);
    ASSERT_TRUE(import);
    ASSERT_TRUE(QDir().mkpath(import->tempFolderPath()));
    const QString imported = import->nextTempFilePath();
    // The imported copy gains a referring physician, which the capture is later expected to carry
    // over.
    ASSERT_FALSE(modifiedCopy(mrSmallPath(), imported, {"-i", "(0008,0090)=Referring^Doctor"}).isEmpty());
    ASSERT_FALSE(import->addFile(imported, nullptr).isError());

    // Session 11 belongs to user 2, so the import is foreign to it.
    ASSERT_EQ(storageRequest("/session/create", "id=11&user=2", "{}").status, 201);
    // Its objects open through it, for its own session only.
    const QString object = "&study=" + mrStudy + "&series=1.3.6.1.4.1.5962.1.3.4.1.20040826185059.5457"
        + "&object=1.3.6.1.4.1.5962.1.1.4.1.1.20040826185059.5457";
    const QByteArray receiver = R"({"sources":[{"type":"receiver","id":5}]})";
    // The sources list in the body lets /find read the object from receiver 5.
    EXPECT_EQ(storageRequest("/find/tags", "session=10" + object, receiver).status, 200);
    const StorageReply foreignTags = storageRequest("/find/tags", "session=11" + object, receiver);
    EXPECT_EQ(foreignTags.status, 403);
    EXPECT_EQ(foreignTags.body, "foreign session import context");
    // The capture route refuses another user's import with "foreign user", while /find answers
    // "foreign session".
    const StorageReply foreign = storageRequest(
        "/capture/image", "session=11&dataSource=receiver&dataSourceId=5&modality=OT&study=" + mrStudy, png({8, 8}));
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, "foreign user import context");
    // The import holds only the MR study, so naming the CT study is refused.
    const StorageReply otherStudy = storageRequest(
        "/capture/image", "session=10&dataSource=receiver&dataSourceId=5&modality=OT&study=" + ctStudy, png({8, 8}));
    EXPECT_EQ(otherStudy.body, "invalid data source study uid");

    const StorageReply reply = storageRequest(
        "/capture/image", "session=10&dataSource=receiver&dataSourceId=5&modality=OT&study=" + mrStudy, png({8, 8}));
    ASSERT_EQ(reply.status, 201) << reply.body.toStdString();
    const QString instance = jsonOf(reply.body).value("instanceUid").toString();
    // The study row is new, with the imported study's patient; its own
    // series stays in the import.
    EXPECT_EQ(count("select count(*) from DICOM_STUDY where STUDY_UID='" + mrStudy + "'"), 1);
    // Series count 1: only the new capture's series counts, since the imported MR series stays in
    // the import.
    EXPECT_EQ(count("select SERIES_COUNT from DICOM_STUDY where STUDY_UID='" + mrStudy + "'"), 1);
    EXPECT_TRUE(dumped(storedFile(instance), "0010,0010").contains("CompressedSamples^MR1"));
    EXPECT_TRUE(dumped(storedFile(instance), "0020,0011").contains("[2]")) << "the import's series is number 1";
    // The referring physician set on the imported copy is carried into the new object.
    EXPECT_TRUE(dumped(storedFile(instance), "0008,0090").contains("[Referring^Doctor]"));
    EXPECT_TRUE(dumped(storedFile(instance), "0020,0010").contains("[4MR1]"));
}

TEST(HtmlDocumentPdf, OnlyDataUrlsAreDrawn)
{
    QTemporaryDir work;
    QImage noise(300, 300, QImage::Format_RGB32);
    // Pseudo-random pixels keep the PNG from compressing, so a drawn image adds tens of kilobytes
    // to the PDF.
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * y) % 253, (x + 3 * y) % 255));
    const QString path = work.filePath("secret.png");
    ASSERT_TRUE(noise.save(path));
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    noise.save(&buffer, "PNG");

    const QString text = QStringLiteral("<p>text</p>");
    // Only sizes are compared: the data URL adds more than 20000 bytes, while the file URL and the
    // bare path each add under 2000, so neither file is drawn.
    const int plain = Storage::htmlToPdf(text).size();
    const int fromFile = Storage::htmlToPdf(text + "<img src=\"file://" + path + "\">").size();
    const int fromName = Storage::htmlToPdf(text + "<img src=\"" + path + "\">").size();
    const int fromData =
        Storage::htmlToPdf(text + "<img src=\"data:image/png;base64," + QString::fromLatin1(encoded.toBase64()) + "\">")
            .size();
    EXPECT_GT(fromData, plain + 20000);
    EXPECT_LT(fromFile, plain + 2000);
    EXPECT_LT(fromName, plain + 2000);
}

// Runs each CaptureRoutes test once for every database dialect.
INSTANTIATE_FOR_EVERY_DIALECT(CaptureRoutes);

} // namespace
