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

} // namespace
