/*
 * Tests two document object kinds. Structured reports are editable only for two pairs of coding
 * scheme and code value, and their text comes from the dataset or from an encapsulated document.
 * PDF objects take their title from tags but read the document bytes only when loaded from a file
 * container. Datasets are built in memory from entry and reportTags, or saved to a temporary
 * folder with a DCMTK tag writer so that DcmtkObjectFile can read them back.
 */
#include "Dicom/Dcmtk/DcmtkDicomTagWriter.h"
#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/Model/DicomPdfObject.h"
#include "Dicom/Model/DicomStructuredReportObject.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

using namespace Tessal::Dicom;

namespace {

// Builds a top-level tag entry from group and element; the VR defaults to UN when a test does not
// care about it.
TagEntry entry(quint16 group, quint16 element, const QVariant &value, Vr vr = UN)
{
    return TagEntry(TagKey(group, element), value, vr, -1);
}

// Minimal report dataset: SOP instance UID 1.2.3, value type TEXT, the text value, and a concept
// name code sequence with one item holding code value and coding scheme, the only two parts the
// tests vary.
ObjectTags reportTags(const QString &scheme, const QString &value, const QString &text)
{
    ObjectTags tags;
    tags.dataset = {entry(0x0008, 0x0018, QString("1.2.3"), UI),
                    entry(0x0040, 0xA040, QString("TEXT"), CS),
                    entry(0x0040, 0xA160, text, UT),
                    entry(0x0040, 0xA043,
                          TagSequence::fromTags({entry(0x0008, 0x0100, value, SH), entry(0x0008, 0x0102, scheme, SH)})
                              .toVariant(),
                          SQ)};
    return tags;
}

// Saves a dataset with the given tags as a file in folder.
QString saveObject(const QTemporaryDir &folder, const QString &name, const TagList &tags)
{
    DcmFileFormat file;
    // ISO_IR 192 selects UTF-8; the checks use EXPECT rather than ASSERT because gtest's ASSERT
    // macros only work in functions returning void.
    DcmtkDicomTagWriter writer(file.getDataset(), QStringLiteral("ISO_IR 192"));
    EXPECT_TRUE(writer.writeTags(tags, false));
    const QString path = folder.filePath(name);
    // The file is written with the explicit little endian transfer syntax; the returned path is
    // what DcmtkObjectFile opens later.
    EXPECT_TRUE(file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good());
    return path;
}

} // namespace

TEST(StructuredReportObjectTest, RecognisesOnlyTheTwoEditableReportConcepts)
{
    struct Case
    {
        const char *scheme;
        const char *value;
        bool editable;
    };
    // Only ERT-02 under 99ORVANTIS and 1 under 99_Orvantis are editable; swapping the codes
    // between the two schemes, or using DCM, gives false, so the pair decides and neither part
    // alone.
    const Case cases[] = {{"99ORVANTIS", "ERT-02", true}, {"99_Orvantis", "1", true},
                          {"99ORVANTIS", "1", false}, {"99_Orvantis", "ERT-02", false}, {"DCM", "1", false}};
    for (const Case &c : cases) {
        auto report = std::make_shared<StructuredReportObject>("1.2.3", "1.2.840.10008.5.1.4.1.1.88.11");
        ASSERT_TRUE(report->setTags(reportTags(c.scheme, c.value, QStringLiteral("Befund \u00e4"))));
        EXPECT_EQ(isEditableReport(report.get()), c.editable) << c.scheme << " " << c.value;
    }
    // An empty hierarchy has no concept name sequence and is never editable.
    EXPECT_FALSE(isEditableReportTags(TagsHierarchy()));

    auto current = std::make_shared<StructuredReportObject>("1.2.3", "1.2.840.10008.5.1.4.1.1.88.11");
    ASSERT_TRUE(current->setTags(reportTags("99ORVANTIS", "ERT-02", QStringLiteral("Befund \u00e4"))));
    // For a report set from tags under 99ORVANTIS, the editable text is the text value tag, and
    // the content keeps value type Text.
    EXPECT_EQ(editableReportText(current.get()), QStringLiteral("Befund \u00e4"));
    EXPECT_EQ(current->content().valueType, SR::Text);

    // Another object class with the same concept is no report.
    auto image = std::make_shared<Object>("1.2.3", "1.2.840.10008.5.1.4.1.1.2");
    ASSERT_TRUE(image->setTags(reportTags("99ORVANTIS", "ERT-02", "x")));
    EXPECT_FALSE(isEditableReport(image.get()));
    EXPECT_TRUE(editableReportText(image.get()).isEmpty());
}

TEST(PdfObjectTest, TakesNoFieldsFromTagsAndKeepsTitle)
{
    auto pdf = std::make_shared<PdfObject>("1.2.3", "1.2.840.10008.5.1.4.1.1.104.1");
    ObjectTags tags;
    // UID other and instance number 7 are in the tags, yet instanceNumber stays -1: only the
    // document title tag is taken over.
    tags.dataset = {entry(0x0008, 0x0018, QString("other"), UI), entry(0x0020, 0x0013, QString("7"), IS),
                    entry(0x0042, 0x0010, QString("Letter"), ST)};
    ASSERT_TRUE(pdf->setTags(tags));
    EXPECT_EQ(pdf->instanceNumber(), -1);
    EXPECT_EQ(pdf->documentTitle(), QStringLiteral("Letter"));
    // Without a container no document bytes are read.
    EXPECT_TRUE(pdf->pdfData().isEmpty());
    // clone keeps the PdfObject type and its title.
    const std::shared_ptr<Object> copy = pdf->clone();
    ASSERT_NE(qobject_cast<PdfObject *>(copy.get()), nullptr);
    EXPECT_EQ(qobject_cast<PdfObject *>(copy.get())->documentTitle(), QStringLiteral("Letter"));
}

TEST(PdfObjectTest, LoadsTheDocumentFromItsFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray document("%PDF-1.4 minimal");
    // Saved file: UTF-8 character set, PDF SOP class, UID 1.2.3, title and the document bytes as
    // OB in the encapsulated document tag.
    const QString path = saveObject(folder, "doc.dcm",
                                    {entry(0x0008, 0x0005, QString("ISO_IR 192"), CS),
                                     entry(0x0008, 0x0016, QString("1.2.840.10008.5.1.4.1.1.104.1"), UI),
                                     entry(0x0008, 0x0018, QString("1.2.3"), UI),
                                     entry(0x0042, 0x0010, QString("Letter"), ST),
                                     entry(0x0042, 0x0011, document, OB)});
    auto pdf = std::make_shared<PdfObject>("1.2.3", "1.2.840.10008.5.1.4.1.1.104.1");
    // Load fails while no container is set.
    EXPECT_FALSE(pdf->load(nullptr, QStringLiteral("default")));
    pdf->setContainer(std::make_unique<DcmtkObjectFile>(path));
    ASSERT_TRUE(pdf->load(nullptr, QStringLiteral("default")));
    EXPECT_EQ(pdf->pdfData(), document);
    EXPECT_EQ(pdf->documentTitle(), QStringLiteral("Letter"));
    // The document itself stays out of the tags.
    EXPECT_TRUE(isUnreadTagValue(pdf->tags().find(TagKey(0x0042, 0x0011)).value));

    // A file holding just a UID has no document, so load fails and pdfData stays empty.
    const QString empty = saveObject(folder, "empty.dcm", {entry(0x0008, 0x0018, QString("1.2.4"), UI)});
    auto noDocument = std::make_shared<PdfObject>("1.2.4", "1.2.840.10008.5.1.4.1.1.104.1");
    noDocument->setContainer(std::make_unique<DcmtkObjectFile>(empty));
    EXPECT_FALSE(noDocument->load(nullptr, QStringLiteral("default")));
    EXPECT_TRUE(noDocument->pdfData().isEmpty());
}

TEST(StructuredReportObjectTest, OlderEditableReportsKeepTheirTextInTheDocument)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString text = QStringLiteral("\u00dcberweisung an Dr. M\u00fcller");
    // Under 99_Orvantis with code 1 the text value, here "ignored", is not used; the text comes
    // from the encapsulated document bytes, decoded as UTF-8.
    ObjectTags tags = reportTags("99_Orvantis", "1", QString("ignored"));
    tags.dataset.append(entry(0x0042, 0x0011, text.toUtf8(), OB));
    const QString path = saveObject(folder, "report.dcm", tags.dataset);
    auto report = std::make_shared<StructuredReportObject>("1.2.3", "1.2.840.10008.5.1.4.1.1.88.11");
    report->setContainer(std::make_unique<DcmtkObjectFile>(path));
    // loadTags alone is enough for the report text to be found.
    ASSERT_TRUE(report->loadTags(nullptr, QStringLiteral("default")));
    EXPECT_EQ(editableReportText(report.get()), text);

    auto withoutDocument = std::make_shared<StructuredReportObject>("1.2.3", "1.2.840.10008.5.1.4.1.1.88.11");
    // Same concept with no document tag: the text is empty rather than falling back to the text
    // value.
    ASSERT_TRUE(withoutDocument->setTags(reportTags("99_Orvantis", "1", QString("ignored"))));
    EXPECT_TRUE(editableReportText(withoutDocument.get()).isEmpty());
}
