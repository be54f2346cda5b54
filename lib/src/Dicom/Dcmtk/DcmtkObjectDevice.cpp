/*
 * Loads a DICOM object from a Qt device that a subclass creates, parsing it with DCMTK through an
 * input stream that shares the device. openImplementation opens the device and calls load. load
 * reads the object, treats a read past the end as truncation, and then checks that the values left
 * on the device fit within it. Any failure sets m_status, runs a subclass hook and releases
 * everything. writeTo copies the raw bytes through a second device.
 */
#include "Dicom/Dcmtk/DcmtkObjectDevice.h"

#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/Dcmtk/DcmtkQIODeviceInputStream.h"
#include "Dicom/Dcmtk/DcmtkStreamErrors.h"
#include "Dicom/DicomLog.h"

#include <QIODevice>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcstack.h>

#include <vector>

namespace Tessal {
namespace Dicom {

namespace {

// Values longer than this are read from the device when first used.
constexpr Uint32 maximumReadLength = 4096;
// This is the chunk size for writeTo; a 150000-byte source is copied as 65536, 65536 and 18928
// bytes.
constexpr qint64 copyBufferSize = 65536;

} // namespace

DcmtkObjectDevice::DcmtkObjectDevice() = default;

DcmtkObjectDevice::~DcmtkObjectDevice()
{
    release();
}

int64_t DcmtkObjectDevice::size() const
{
    // Zero while no device is open.
    return m_device ? m_device->size() : 0;
}

void DcmtkObjectDevice::deviceOpenFailed()
{
}

void DcmtkObjectDevice::loadFailed()
{
}

// Truncated objects are refused unless a subclass overrides this.
bool DcmtkObjectDevice::acceptsTruncatedData() const
{
    return false;
}

const QVector<TagKey> &DcmtkObjectDevice::requiredTags() const
{
    // Consulted only when a subclass accepts truncated data; each of these tags must then hold a
    // non-null value.
    static const QVector<TagKey> tags{TagKey(0x0008, 0x0018), TagKey(0x0020, 0x000E), TagKey(0x0020, 0x000D)};
    return tags;
}

bool DcmtkObjectDevice::openImplementation(int flags)
{
    // Ownership moves to a shared pointer because the input stream, and each stream factory made
    // during parsing, hold the device too.
    m_device = QSharedPointer<QIODevice>(createDevice().release());
    if (!m_device)
        return false;
    // Open failures are logged even with the Quiet flag; only load failures obey it.
    if (!m_device->open(QIODevice::ReadOnly)) {
        const QString error = m_device->errorString();
        logError(__FILE__, __LINE__, QStringLiteral("failed to open object container: %1 (%2)").arg(name(), error));
        const QByteArray text = QStringLiteral("(unable to open device for reading: %1)").arg(error).toLocal8Bit();
        m_status = streamError(text.constData());
        deviceOpenFailed();
        closeImplementation();
        return false;
    }
    if (load())
        return true;
    if (!(flags & Quiet))
        logError(__FILE__, __LINE__,
                 QStringLiteral("failed to load dicom object from container: %1 (%2)")
                     .arg(name(), QString::fromLocal8Bit(m_status.text())));
    loadFailed();
    closeImplementation();
    return false;
}

bool DcmtkObjectDevice::load()
{
    // A new stream and file format are made on each load, so a reopened container parses from
    // scratch.
    m_inputStream = std::make_shared<DcmtkQIODeviceInputStream>(m_device);
    m_fileFormat = std::make_shared<DcmFileFormat>();
    // transferInit and transferEnd bracket the stream read. EXS_Unknown lets DCMTK detect the
    // syntax, and values above 4096 bytes stay on the device.
    m_fileFormat->transferInit();
    OFCondition read = m_fileFormat->read(*m_inputStream, m_readTransferSyntax, EGL_noChange, maximumReadLength);
    m_fileFormat->transferEnd();
    // A value that claims more bytes than are left means the object was cut.
    if (read.good() && m_inputStream->skippedPastEnd())
        read = EC_StreamNotifyClient;
    if (read.good())
        return valuesFitTheData();
    // A truncated read is accepted only when the subclass allows it and every required tag still
    // holds a value. Otherwise the truncation becomes the status.
    if (acceptsTruncatedData() && read == EC_StreamNotifyClient) {
        const DcmtkDicomTagReader reader(m_fileFormat->getDataset(), QString(), QString());
        for (const TagKey &key : requiredTags()) {
            const TagLookupResult value = reader.find(key);
            if (!value.found || value.value.isNull()) {
                m_status = read;
                return false;
            }
        }
        return valuesFitTheData();
    }
    m_status = read;
    return false;
}

// Values left on the device are read into buffers of their stated length
// when first used; a stated length beyond the data would size a buffer from
// a lie.
bool DcmtkObjectDevice::valuesFitTheData()
{
    // Lengths are compared with the whole device size, not with the bytes after the element: a
    // 50000-byte length in a 10000-byte file fails.
    const qint64 available = m_device->size();
    for (DcmItem *item : {static_cast<DcmItem *>(m_fileFormat->getMetaInfo()),
                          static_cast<DcmItem *>(m_fileFormat->getDataset())}) {
        DcmStack stack;
        // With OFTrue, nextObject walks depth first into sequences, so nested elements are checked
        // too; the meta header is walked before the dataset.
        while (item && item->nextObject(stack, OFTrue).good()) {
            DcmObject *object = stack.top();
            if (!object->isLeaf())
                continue;
            auto *element = static_cast<DcmElement *>(object);
            const Uint32 length = element->getLengthField();
            // Only values not yet loaded matter; undefined lengths are skipped.
            if (length != DCM_UndefinedLength && !element->valueLoaded() && qint64(length) > available) {
                m_status = streamError(QStringLiteral("(value of tag %1 longer than the data)")
                                           .arg(TagKey(element->getGTag(), element->getETag()).toString())
                                           .toLatin1()
                                           .constData());
                return false;
            }
        }
    }
    return true;
}

void DcmtkObjectDevice::release()
{
    // The file format goes first, then the stream, and only then is the device closed. The null
    // check lets the destructor call this after a failed or missing open.
    m_fileFormat.reset();
    m_inputStream.reset();
    if (m_device)
        m_device->close();
    m_device.reset();
}

void DcmtkObjectDevice::closeImplementation()
{
    release();
}

bool DcmtkObjectDevice::writeTo(QIODevice *target) const
{
    // A fresh device is opened, so writeTo works whether or not the container is open and leaves
    // the parsing device untouched.
    const std::unique_ptr<QIODevice> source = createDevice();
    if (!source || !source->open(QIODevice::ReadOnly)) {
        logError(__FILE__, __LINE__, QStringLiteral("unable to open dicom file container for reading"));
        return false;
    }
    std::vector<char> buffer(static_cast<size_t>(copyBufferSize));
    qint64 left = source->size();
    while (left > 0) {
        const qint64 read = source->read(buffer.data(), qMin(left, copyBufferSize));
        // If the source runs short, the copy ends with an error instead of looping.
        if (read <= 0) {
            logError(__FILE__, __LINE__, QStringLiteral("dicom file container read error"));
            return false;
        }
        qint64 written = 0;
        // Target writes may be partial; the inner loop writes the rest until the whole chunk is
        // out.
        while (written < read) {
            const qint64 result = target->write(buffer.data() + written, read - written);
            if (result <= 0) {
                logError(__FILE__, __LINE__, QStringLiteral("device write error"));
                return false;
            }
            written += result;
        }
        left -= read;
    }
    return true;
}

} // namespace Dicom
} // namespace Tessal
