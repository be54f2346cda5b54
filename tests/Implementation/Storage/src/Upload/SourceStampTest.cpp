/*
 * Checks SourceStamp in two ways. ofFile stamps an object's file so that a rewrite gives a new
 * stamp and an unreadable source gives none. digest joins an owner with a list of parts into 64
 * lowercase hex digits that change with any change of owner, of a part, or of where the parts
 * split.
 */
#include "Upload/SourceStamp.h"

#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"
#include "Dicom/Dcmtk/DcmtkObjectFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace Nimbra::Storage;

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only if the file opened and every byte was written; Truncate replaces any earlier
    // content.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The stamp tells files apart by identity and content stamp, whatever their
// path: a rewrite of one file, even of the same size, is another source.
TEST(SourceStamp, FilesAreStampedByIdentitySizeAndTimes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("a.dcm"));
    ASSERT_TRUE(write(path, QByteArray(100, 'a')));
    const Tessal::Dicom::DcmtkObjectFile file(path);
    const QString first = SourceStamp::ofFile(file);
    EXPECT_FALSE(first.isEmpty());
    // A new object on the same path gets the same stamp.
    EXPECT_EQ(SourceStamp::ofFile(Tessal::Dicom::DcmtkObjectFile(path)), first);

    // Past the file system's time granularity.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(write(path, QByteArray(100, 'b')));
    // Same object and same size, yet the stamp differs: it is taken anew on each call and follows
    // the rewrite.
    EXPECT_NE(SourceStamp::ofFile(file), first);

    // A missing file and a container with no file format both give an empty stamp.
    EXPECT_TRUE(SourceStamp::ofFile(Tessal::Dicom::DcmtkObjectFile(folder.filePath(QStringLiteral("gone")))).isEmpty());
    EXPECT_TRUE(SourceStamp::ofFile(Tessal::Dicom::DcmtkFileFormatContainer(std::shared_ptr<DcmFileFormat>())).isEmpty());
}

TEST(SourceStamp, DigestsCarryTheOwnerAndEveryPart)
{
    const QString digest = SourceStamp::digest(QStringLiteral("storage:1"), {QStringLiteral("{1.2,0}"), QStringLiteral("f")});
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(digest).hasMatch()) << digest.toStdString();
    EXPECT_EQ(SourceStamp::digest(QStringLiteral("storage:1"), {QStringLiteral("{1.2,0}"), QStringLiteral("f")}), digest);

    struct Case {
        QString owner;
        QStringList parts;
    };
    // Each case changes one thing: the owner, where the parts split, or the content of one part.
    for (const Case &other : {Case{QStringLiteral("storage:2"), {QStringLiteral("{1.2,0}"), QStringLiteral("f")}},
                              Case{QStringLiteral("storage:1"), {QStringLiteral("{1.2,0}f")}},
                              Case{QStringLiteral("storage:1"), {QStringLiteral("{1.2,0}"), QStringLiteral("g")}}})
        EXPECT_NE(SourceStamp::digest(other.owner, other.parts), digest) << other.owner.toStdString();

    // Bytes without a file, or without an owner, are never shared.
    EXPECT_TRUE(SourceStamp::digest(QStringLiteral("storage:1"), {QStringLiteral("{1.2,0}"), QString()}).isEmpty());
    EXPECT_TRUE(SourceStamp::digest(QString(), {QStringLiteral("{1.2,0}"), QStringLiteral("f")}).isEmpty());
}

} // namespace
