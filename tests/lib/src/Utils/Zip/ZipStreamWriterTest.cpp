/*
 * Checks ZipStreamWriter, which writes an archive in one pass to a ZipOutput. That output is
 * either a ZipDeviceOutput over a file or buffer, or a test output that stops accepting bytes.
 * Each entry is pulled from a QIODevice during addEntry, and finish ends the archive. After any
 * failure, the writer reports hasFailed and refuses further work. Written archives must pass unzip
 * and Python's zipfile test, and must read back through ZipArchive and ZipContentDevice. The cases
 * are zero-, one- and multi-megabyte entries, inputs of unknown size, a client that stops
 * accepting bytes, a stopped MethodController, an input that fails mid-read, and more entries than
 * the classic end record can count.
 */
#include "Utils/Zip/ZipStreamWriter.h"

#include "Threading/MethodController.h"
#include "TestSupport.h"
#include "Utils/Zip/ZipArchive.h"
#include "Utils/Zip/ZipContentDevice.h"
#include "Utils/Zip/ZipDeviceOutput.h"
#include "Utils/Zip/ZipOutput.h"
#include "ZipTestArchives.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Tessal;

namespace {

// Returns exactly 3145728 bytes that are the same on every call. It uses a fixed seed and a linear
// recurrence, and the last row is truncated by the final resize.
QByteArray threeMiB()
{
    QByteArray data;
    data.reserve(3 * 1024 * 1024);
    quint32 state = 99;
    while (data.size() < 3 * 1024 * 1024) {
        // Half text, half noise, so deflate both shrinks and stores.
        data += QByteArray("row ") + QByteArray::number(data.size()) + '\n';
        for (int i = 0; i < 16; ++i) {
            state = state * 1664525u + 1013904223u;
            data += static_cast<char>(state >> 24);
        }
    }
    data.resize(3 * 1024 * 1024);
    return data;
}

// A device of unknown size, as a pipe would be.
class SequentialBuffer : public QIODevice
{
public:
    // Opens itself, so callers can read at once. Being sequential, it cannot be rewound or sized
    // in advance.
    explicit SequentialBuffer(QByteArray data) : m_data(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    // Adds what QIODevice has already buffered to the bytes not yet handed to it.
    qint64 bytesAvailable() const override { return m_data.size() - m_at + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_at >= m_data.size() && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Returns 0 once every byte has been served.
        const qint64 n = std::min<qint64>(maxSize, m_data.size() - m_at);
        memcpy(data, m_data.constData() + m_at, static_cast<size_t>(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_at = 0;
};

// A client that goes away after a number of bytes.
class VanishingOutput : public ZipOutput
{
public:
    explicit VanishingOutput(qint64 budget) : m_budget(budget) {}
    bool write(const char *data, qint64 size) override
    {
        // A write that would pass the budget is refused whole and none of it is kept. received()
        // therefore counts only accepted bytes, and the output reports it is no longer writable.
        if (m_received + size > m_budget) {
            m_gone = true;
            return false;
        }
        m_bytes.append(data, static_cast<int>(size));
        m_received += size;
        return true;
    }
    bool isWritable() const override { return !m_gone; }
    qint64 received() const { return m_received; }

private:
    qint64 m_budget;
    qint64 m_received = 0;
    bool m_gone = false;
    QByteArray m_bytes;
};

class ZipStreamWriterTest : public ::testing::Test
{
protected:
    // Writes the entries into a file through the streaming writer.
    QString writeArchive(const QList<QPair<QString, QByteArray>> &entries, bool sequential = false)
    {
        // Every call writes to the same streamed.zip, and Truncate replaces any earlier content.
        const QString path = m_dir.filePath(QStringLiteral("streamed.zip"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ZipDeviceOutput output(file);
        ZipStreamWriter writer(output);
        for (const auto &entry : entries) {
            // Each input device is destroyed when its loop pass ends, so the writer must have read
            // it fully within addEntry.
            std::unique_ptr<QIODevice> device;
            if (sequential) {
                device = std::make_unique<SequentialBuffer>(entry.second);
            } else {
                auto buffer = std::make_unique<QBuffer>();
                buffer->setData(entry.second);
                buffer->open(QIODevice::ReadOnly);
                device = std::move(buffer);
            }
            EXPECT_TRUE(writer.addEntry(entry.first, *device));
        }
        EXPECT_TRUE(writer.finish());
        EXPECT_FALSE(writer.hasFailed());
        file.close();
        return path;
    }

    void expectReadsBack(const QString &path, const QList<QPair<QString, QByteArray>> &entries)
    {
        auto archive = std::make_unique<ZipArchive>(path);
        ASSERT_TRUE(archive->open());
        // Entries must read back in the order they were added.
        const QList<ZipEntryInfo> listed = archive->entries(false);
        ASSERT_EQ(listed.size(), entries.size());
        const QByteArray bytes = TestSupport::readFile(path);
        for (int i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].name, entries[i].first);
            // Every local header announces a data descriptor.
            const int at = static_cast<int>(listed[i].localHeaderOffset);
            // Bit 3 of the general-purpose flags, 6 bytes into the local header, marks sizes that
            // follow the data in a descriptor.
            EXPECT_TRUE(qFromLittleEndian<quint16>(bytes.constData() + at + 6) & 0x8);
            // Borrows the archive for this entry and takes it back at the end, as in the archive
            // tests.
            ZipContentDevice device(archive, listed[i]);
            ASSERT_TRUE(device.open(QIODevice::ReadOnly));
            EXPECT_EQ(device.readAll(), entries[i].second);
            archive = std::move(device.releaseArchive());
        }
    }

    static void expectAcceptedByOtherTools(const QString &path, const QString &folder)
    {
        // unzip is run in the given folder and must succeed on the file.
        EXPECT_TRUE(ZipTestArchives::run(QStringLiteral("unzip"), {QStringLiteral("-tq"), path}, folder)) << "unzip -t";
        // zipfile -t exits with 0 even for a corrupted member; its output tells.
        QByteArray report;
        EXPECT_TRUE(ZipTestArchives::run(QStringLiteral("python3"),
                                         {QStringLiteral("-m"), QStringLiteral("zipfile"), QStringLiteral("-t"), path},
                                         folder, QByteArray(), &report));
        EXPECT_EQ(report.trimmed(), QByteArray("Done testing")) << report.toStdString();
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(ZipStreamWriterTest, EntriesOfZeroOneAndManyBytesPassOtherToolsAndReadBack)
{
    const QList<QPair<QString, QByteArray>> entries = {
        {QStringLiteral("empty.dcm"), QByteArray()},
        {QStringLiteral("one.dcm"), QByteArray("x")},
        {QStringLiteral("study/s\u00e9rie/large.dcm"), threeMiB()},
    };
    const QString path = writeArchive(entries);
    expectAcceptedByOtherTools(path, m_dir.path());
    expectReadsBack(path, entries);
}

TEST_F(ZipStreamWriterTest, DevicesOfUnknownSizeGetZip64Records)
{
    const QList<QPair<QString, QByteArray>> entries = {
        {QStringLiteral("a.bin"), threeMiB()},
        {QStringLiteral("b.bin"), QByteArray("tail")},
    };
    // Both entries come from sequential devices whose size is not known when their headers are
    // written.
    const QString path = writeArchive(entries, true);
    const QByteArray bytes = TestSupport::readFile(path);
    // Reads the version-needed field 4 bytes into the first local header.
    EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 4), 45); // version needed for ZIP64
    expectAcceptedByOtherTools(path, m_dir.path());
    expectReadsBack(path, entries);
}

TEST_F(ZipStreamWriterTest, StopsWritingOnceTheClientIsGone)
{
    // The client accepts up to 100000 bytes, so the 3 MiB entry breaks off partway through.
    VanishingOutput output(100000);
    ZipStreamWriter writer(output);
    QBuffer large;
    large.setData(threeMiB());
    large.open(QIODevice::ReadOnly);
    EXPECT_FALSE(writer.addEntry(QStringLiteral("large.bin"), large));
    EXPECT_TRUE(writer.hasFailed());
    const qint64 received = output.received();

    QBuffer small;
    small.setData("abc");
    small.open(QIODevice::ReadOnly);
    // Once failed, the writer refuses later entries and the finish call. The unchanged byte count
    // shows it sends nothing more.
    EXPECT_FALSE(writer.addEntry(QStringLiteral("small.bin"), small));
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(output.received(), received);
}

TEST_F(ZipStreamWriterTest, AStoppedControllerEndsTheArchive)
{
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    ZipDeviceOutput output(sink);
    ZipStreamWriter writer(output);
    MethodController controller;
    // The controller is stopped before any entry, so the first addEntry already fails, and finish
    // fails too.
    controller.stopMethod();
    QBuffer data;
    data.setData("content");
    data.open(QIODevice::ReadOnly);
    EXPECT_FALSE(writer.addEntry(QStringLiteral("a.bin"), data, &controller));
    EXPECT_FALSE(writer.finish());
}

// A file that breaks off mid-read (a disk error) keeps what was read; the
// archive goes on with the next entry and stays valid.
TEST_F(ZipStreamWriterTest, ADeviceFailingMidReadEndsItsEntryShort)
{
    class FailingBuffer : public QBuffer
    {
    public:
        using QBuffer::QBuffer;

    protected:
        qint64 readData(char *data, qint64 maxSize) override
        {
            // After serving 40000 bytes, every read fails.
            if (m_served >= 40000)
                return -1;
            const qint64 got = QBuffer::readData(data, std::min<qint64>(maxSize, 40000 - m_served));
            m_served += std::max<qint64>(got, 0);
            return got;
        }

    private:
        qint64 m_served = 0;
    };
    const QString path = m_dir.filePath(QStringLiteral("short.zip"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ZipDeviceOutput output(file);
        ZipStreamWriter writer(output);
        FailingBuffer broken;
        broken.setData(threeMiB());
        // Unbuffered makes each read reach readData directly.
        broken.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        bool readFailed = false;
        // With the readFailed flag given, the truncated entry counts as added, and the flag
        // reports the short read.
        ASSERT_TRUE(writer.addEntry(QStringLiteral("broken.bin"), broken, nullptr, QDateTime::currentDateTime(),
                                    &readFailed));
        EXPECT_TRUE(readFailed);
        QBuffer next;
        next.setData("next");
        next.open(QIODevice::ReadOnly);
        ASSERT_TRUE(writer.addEntry(QStringLiteral("next.bin"), next, nullptr, QDateTime::currentDateTime(),
                                    &readFailed));
        // The flag is reset for an entry that reads fully.
        EXPECT_FALSE(readFailed);
        ASSERT_TRUE(writer.finish());
    }
    expectAcceptedByOtherTools(path, m_dir.path());
    // The broken entry holds exactly the 40000 bytes read before the failure.
    expectReadsBack(path, {{QStringLiteral("broken.bin"), threeMiB().left(40000)},
                           {QStringLiteral("next.bin"), QByteArray("next")}});

    // Without the flag a failing device still ends the whole archive.
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    ZipDeviceOutput output(sink);
    ZipStreamWriter writer(output);
    FailingBuffer broken;
    broken.setData(threeMiB());
    broken.open(QIODevice::ReadOnly);
    EXPECT_FALSE(writer.addEntry(QStringLiteral("broken.bin"), broken));
    EXPECT_TRUE(writer.hasFailed());
}

// More entries than the classic end record can count need the ZIP64 end
// records, which both sides must agree on.
TEST_F(ZipStreamWriterTest, ArchivesOfManyEntriesGetZip64EndRecords)
{
    const QString path = m_dir.filePath(QStringLiteral("many.zip"));
    // 70000 entries exceeds 65535, the most the 16-bit count in the classic end record can hold.
    constexpr int count = 70000;
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ZipDeviceOutput output(file);
        ZipStreamWriter writer(output);
        for (int i = 0; i < count; ++i) {
            QBuffer buffer;
            buffer.setData(QByteArray::number(i % 10));
            buffer.open(QIODevice::ReadOnly);
            ASSERT_TRUE(writer.addEntry(QStringLiteral("f%1").arg(i), buffer));
        }
        ASSERT_TRUE(writer.finish());
    }
    const QByteArray bytes = TestSupport::readFile(path);
    // The ZIP64 end-of-central-directory record must be present.
    EXPECT_GE(bytes.lastIndexOf(QByteArray("PK\x06\x06", 4)), 0);
    expectAcceptedByOtherTools(path, m_dir.path());

    auto archive = std::make_unique<ZipArchive>(path);
    ASSERT_TRUE(archive->open());
    const QList<ZipEntryInfo> entries = archive->entries(false);
    ASSERT_EQ(entries.size(), count);
    ZipContentDevice device(archive, entries.last());
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    // The last entry holds (70000 - 1) % 10, which is "9".
    EXPECT_EQ(device.readAll(), QByteArray::number((count - 1) % 10));
}
