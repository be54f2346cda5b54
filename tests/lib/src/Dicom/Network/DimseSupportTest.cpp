#include "Dicom/Dcmtk/Network/DimseSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <vector>

using namespace Tessal::Dicom;

namespace {

const char *const sampleFile = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
const char *const sampleInstance = "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322";

TEST(DimseSupport, AReceivedFileMatchesItsRequestOnlyByBothSopUids)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const InstanceReference sample(sampleInstance, UID_CTImageStorage);

    struct Case
    {
        const char *name;
        // Changes the sample before it is written; none writes it as it is.
        std::function<void(DcmFileFormat &)> change;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"as sent", nullptr, true},
        {"other instance", [](DcmFileFormat &file) {
             file.getDataset()->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4");
         }, false},
        {"other class", [](DcmFileFormat &file) {
             file.getDataset()->putAndInsertString(DCM_SOPClassUID, UID_MRImageStorage);
         }, false},
        // The UIDs lie past the head the check reads first.
        {"long image type", [](DcmFileFormat &file) {
             QByteArray values = "ORIGINAL";
             for (int i = 0; i < 5000; ++i)
                 values += "\\AXIAL";
             file.getDataset()->putAndInsertString(DCM_ImageType, values.constData());
         }, true},
        // Smaller than the head: the whole file is read at once.
        {"no pixel data", [](DcmFileFormat &file) {
             delete file.getDataset()->remove(DCM_PixelData);
         }, true},
        {"no instance uid", [](DcmFileFormat &file) {
             delete file.getDataset()->remove(DCM_SOPInstanceUID);
         }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(sampleFile).good());
        if (c.change)
            c.change(file);
        const QString path = folder.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
        EXPECT_EQ(storedObjectMatches(path, sample), c.matches);
    }

    QFile garbage(folder.filePath("garbage"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(300, 'x'));
    garbage.close();
    EXPECT_FALSE(storedObjectMatches(garbage.fileName(), sample));
    EXPECT_FALSE(storedObjectMatches(folder.filePath("missing"), sample));
}

// DCMTK keeps elements sorted by tag, so in a file out of tag order the
// element cut off by the head is not the last one listed.
TEST(DimseSupport, AnInstanceUidCutOffByTheHeadOfAFileOutOfTagOrderIsReadInFull)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("unordered.dcm");
    DcmFileFormat file;
    ASSERT_TRUE(file.getDataset()->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage).good());
    ASSERT_TRUE(file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());

    const QByteArray uid = "1.2.826.0.1.3680043.2.1143.107.104.103.115.2.1.2";
    const auto element = [](quint16 group, quint16 number, const char *vr, const QByteArray &value) {
        QByteArray bytes;
        const quint16 header[] = {group, number};
        bytes.append(reinterpret_cast<const char *>(header), 4);
        bytes.append(vr, 2);
        const quint16 length = quint16(value.size());
        bytes.append(reinterpret_cast<const char *>(&length), 2);
        return bytes + value;
    };
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::Append));
    // A patient name long enough that the instance UID after it crosses the
    // first KiB of the file.
    const qint64 nameLength = 1024 - 20 - out.size() - 16;
    ASSERT_GT(nameLength, 0);
    out.write(element(0x0010, 0x0010, "PN", QByteArray(nameLength + (nameLength % 2), 'A')));
    out.write(element(0x0008, 0x0018, "UI", uid));
    out.close();
    ASSERT_LT(out.size() - uid.size(), 1024);
    ASSERT_GT(out.size(), 1024);

    EXPECT_TRUE(storedObjectMatches(path, InstanceReference(QString::fromLatin1(uid), UID_CTImageStorage)));
}

} // namespace
