/*
 * Tests the adapters that let DCMTK read from and write to Qt QIODevice objects. The producer and
 * input stream read through a shared device and must keep the device's position matching their
 * own, and a failed putback leaves a status that blocks later reads and skips. The input stream
 * factory remembers the device offset at construction, so each stream that it or its clone creates
 * starts there, wherever the device has been moved since. The consumer and output stream write
 * straight to a device and report a failed write only through the return value.
 */
#include "Dicom/Dcmtk/DcmtkQIODeviceConsumer.h"
#include "Dicom/Dcmtk/DcmtkQIODeviceInputStream.h"
#include "Dicom/Dcmtk/DcmtkQIODeviceInputStreamFactory.h"
#include "Dicom/Dcmtk/DcmtkQIODeviceOutputStream.h"
#include "Dicom/Dcmtk/DcmtkQIODeviceProducer.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <dcmtk/dcmdata/dcerror.h>

#include <limits>
#include <memory>

using namespace Tessal::Dicom;

namespace {

// Returns an open read-only buffer already moved to position, so a reader can start partway into
// the data.
QSharedPointer<QIODevice> openedBuffer(const QByteArray &bytes, qint64 position = 0)
{
    auto buffer = QSharedPointer<QBuffer>::create();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    buffer->seek(position);
    return buffer;
}

// Byte i holds i mod 256, so each byte read reveals its own offset: byte 132 holds 132.
QByteArray counting(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i & 0xff);
    return bytes;
}

} // namespace

TEST(DcmtkStreamsTest, ProducerKeepsItsPositionInStepWithTheDevice)
{
    const auto device = openedBuffer(counting(10));
    DcmtkQIODeviceProducer producer(device);
    char bytes[16] = {};
    EXPECT_EQ(producer.read(bytes, 4), 4);
    EXPECT_EQ(bytes[3], 3);
    EXPECT_FALSE(producer.eos());
    EXPECT_EQ(producer.avail(), 6);
    producer.putback(2);
    EXPECT_TRUE(producer.good());
    EXPECT_EQ(device->pos(), 2);
    // After the putback the device sits at 2; reading one byte moves it to 3, leaving 10 − 3 = 7
    // bytes for the skip below.
    EXPECT_EQ(producer.read(bytes, 1), 1);
    EXPECT_EQ(bytes[0], 2);
    // A skip past the end is cut to what is left.
    EXPECT_EQ(producer.skip(20), 7);
    EXPECT_TRUE(producer.eos());
    EXPECT_EQ(producer.avail(), 0);
    EXPECT_TRUE(producer.good());
}

TEST(DcmtkStreamsTest, FailuresStickToTheProducer)
{
    {
        const auto device = openedBuffer(counting(10));
        DcmtkQIODeviceProducer producer(device);
        char bytes[8] = {};
        ASSERT_EQ(producer.read(bytes, 4), 4);
        // Only 4 bytes have been read, so a putback of 5 cannot be honoured; the failure then
        // stays, and both the read and the skip below return 0 although 6 bytes remain.
        producer.putback(5);
        EXPECT_FALSE(producer.good());
        EXPECT_EQ(producer.status(), EC_PutbackFailed);
        EXPECT_EQ(producer.read(bytes, 4), 0);
        EXPECT_EQ(producer.skip(2), 0);
    }
    {
        const auto device = openedBuffer(counting(10));
        DcmtkQIODeviceProducer producer(device);
        // Closing the device under the producer makes the next read fail with the module, code and
        // text checked below, and a second read returns 0 as well.
        device->close();
        char bytes[8] = {};
        EXPECT_EQ(producer.read(bytes, 4), 0);
        EXPECT_EQ(producer.status().module(), 1);
        EXPECT_EQ(producer.status().code(), 18);
        EXPECT_STREQ(producer.status().text(), "(QIODevice read() error)");
        EXPECT_EQ(producer.read(bytes, 4), 0);
    }
}

TEST(DcmtkStreamsTest, FactoryStreamsStartWhereTheFactoryWasMade)
{
    const QByteArray bytes = counting(300);
    const auto device = openedBuffer(bytes, 132);
    DcmtkQIODeviceInputStreamFactory factory(device);
    EXPECT_EQ(factory.offset(), 132);
    // Moving the device to 10 before cloning, and to 250 before each create, shows that neither
    // the clone nor the new stream takes the device's current position.
    device->seek(10);
    const std::unique_ptr<DcmInputStreamFactory> copy(factory.clone());
    const DcmInputStreamFactory *sources[] = {&factory, copy.get()};
    for (const DcmInputStreamFactory *source : sources) {
        device->seek(250);
        const std::unique_ptr<DcmInputStream> stream(source->create());
        char read[3] = {};
        ASSERT_EQ(stream->read(read, 3), 3);
        EXPECT_EQ(QByteArray(read, 3), bytes.mid(132, 3));
        // After reading offsets 132 to 134 the stream has 300 − 135 = 165 bytes left.
        EXPECT_EQ(stream->avail(), 300 - 135);
    }
}

TEST(DcmtkStreamsTest, InputStreamHandsOutFactoriesAtTheDevicePosition)
{
    const QByteArray bytes = counting(64);
    const auto device = openedBuffer(bytes);
    DcmtkQIODeviceInputStream stream(device);
    char read[20] = {};
    ASSERT_EQ(stream.read(read, 20), 20);
    const std::unique_ptr<DcmInputStreamFactory> factory(stream.newFactory());
    ASSERT_NE(factory, nullptr);
    // 20 bytes were read from offset 0, so the factory records offset 20, the device position at
    // that moment.
    EXPECT_EQ(static_cast<DcmtkQIODeviceInputStreamFactory *>(factory.get())->offset(), 20);
}

TEST(DcmtkStreamsTest, ConsumerPassesBytesAndDeviceFailuresThrough)
{
    QBuffer target;
    target.open(QIODevice::WriteOnly);
    DcmtkQIODeviceConsumer consumer(&target);
    // The consumer reports no size limit: the largest offile_off_t.
    EXPECT_EQ(consumer.avail(), std::numeric_limits<offile_off_t>::max());
    EXPECT_TRUE(consumer.isFlushed());
    EXPECT_EQ(consumer.write("abcdef", 6), 6);
    EXPECT_EQ(target.data(), QByteArray("abcdef"));
    target.close();
    // Once the buffer is closed the write returns a negative count, yet good() stays true and
    // nothing is pending, so callers must check the returned count.
    EXPECT_LT(consumer.write("gh", 2), 0);
    EXPECT_TRUE(consumer.good());
    EXPECT_TRUE(consumer.isFlushed());

    QBuffer streamTarget;
    streamTarget.open(QIODevice::WriteOnly);
    {
        DcmtkQIODeviceOutputStream stream(&streamTarget);
        EXPECT_EQ(stream.write("xyz", 3), 3);
        stream.flush();
    }
    EXPECT_EQ(streamTarget.data(), QByteArray("xyz"));
}
