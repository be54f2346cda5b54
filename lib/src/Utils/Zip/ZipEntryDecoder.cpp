/*
 * Reads one entry's data from a ZipByteSource. open parses the local header to find where the data
 * starts, sets up traditional or AES decryption when the entry needs it, and starts a raw inflate
 * stream for deflated data. read pulls raw bytes, decrypts them in place and then either copies or
 * inflates them, keeping a running CRC and a count of delivered bytes. close checks these against
 * the central directory record only when the entry was read to its end, then resets all state so
 * that open can run again.
 */
#include "Utils/Zip/ZipEntryDecoder.h"

#include "Utils/Zip/ZipAesDecryptor.h"
#include "Utils/Zip/ZipByteSource.h"

#include <QtEndian>

#include <algorithm>
#include <limits>

namespace Tessal {

namespace {

constexpr quint32 localSignature = 0x04034b50;
// Traditional encryption puts a 12-byte header before the data. AES data is framed by a salt and a
// 2-byte verifier in front and a 10-byte authentication code behind.
constexpr int classicHeaderLength = 12;
constexpr int aesVerifierLength = 2;
constexpr int aesCodeLength = 10;
constexpr int inputChunk = 65536;

// One step of the zlib CRC-32 table update, used by the traditional cipher's key schedule.
quint32 crcStep(quint32 crc, quint8 byte)
{
    static const z_crc_t *table = get_crc_table();
    return static_cast<quint32>(table[(crc ^ byte) & 0xff]) ^ (crc >> 8);
}

} // namespace

ZipEntryDecoder::ZipEntryDecoder(ZipByteSource &source, const ZipCentralEntry &entry)
    : m_source(source), m_entry(entry)
{
}

ZipEntryDecoder::~ZipEntryDecoder()
{
    resetState();
}

void ZipEntryDecoder::resetState()
{
    // inflateEnd is called only after a successful inflateInit2, which m_inflating records.
    if (m_inflating)
        inflateEnd(&m_zstream);
    m_inflating = false;
    m_zstream = z_stream {};
    m_open = false;
    m_classic = false;
    m_aes.reset();
    m_delivered = 0;
    m_crc = 0;
    m_streamEnded = false;
    m_failed = false;
    m_input.clear();
    m_inputAt = 0;
}

// Advances m_rawOffset only by the bytes actually read; callers reduce m_rawLeft themselves.
qint64 ZipEntryDecoder::readRaw(char *data, qint64 length)
{
    const qint64 got = m_source.readAt(m_rawOffset, data, length);
    if (got > 0)
        m_rawOffset += got;
    return got;
}

void ZipEntryDecoder::decrypt(char *data, qint64 length)
{
    if (m_aes) {
        m_aes->decrypt(data, length);
        return;
    }
    if (!m_classic)
        return;
    // Each plain byte feeds back into the keys, so bytes must be decrypted strictly in order and
    // exactly once.
    for (qint64 i = 0; i < length; ++i) {
        const quint32 temp = (m_keys[2] & 0xffff) | 2;
        const quint8 plain = static_cast<quint8>(data[i]) ^ static_cast<quint8>(((temp * (temp ^ 1)) >> 8) & 0xff);
        data[i] = static_cast<char>(plain);
        m_keys[0] = crcStep(m_keys[0], plain);
        m_keys[1] = (m_keys[1] + (m_keys[0] & 0xff)) * 134775813u + 1;
        m_keys[2] = crcStep(m_keys[2], static_cast<quint8>(m_keys[1] >> 24));
    }
}

bool ZipEntryDecoder::openClassic(const QByteArray &password)
{
    m_keys[0] = 0x12345678;
    m_keys[1] = 0x23456789;
    m_keys[2] = 0x34567890;
    for (char c : password) {
        m_keys[0] = crcStep(m_keys[0], static_cast<quint8>(c));
        m_keys[1] = (m_keys[1] + (m_keys[0] & 0xff)) * 134775813u + 1;
        m_keys[2] = crcStep(m_keys[2], static_cast<quint8>(m_keys[1] >> 24));
    }
    m_classic = true;
    char header[classicHeaderLength];
    // The header counts against compressedSize, so an entry shorter than 12 bytes cannot hold it
    // and fails.
    if (m_rawLeft < classicHeaderLength || readRaw(header, classicHeaderLength) != classicHeaderLength)
        return false;
    m_rawLeft -= classicHeaderLength;
    decrypt(header, classicHeaderLength);
    // With a data descriptor the check byte comes from the modification time.
    const quint8 expected = (m_entry.flags & 0x8) ? static_cast<quint8>(m_entry.dosTime >> 8)
                                                  : static_cast<quint8>(m_entry.crc >> 24);
    // Only one byte is compared, so a wrong password can pass this check.
    return static_cast<quint8>(header[classicHeaderLength - 1]) == expected;
}

int ZipEntryDecoder::openAes(const QByteArray &password)
{
    const int saltLength = ZipAesDecryptor::saltLength(m_entry.aesStrength);
    // The salt, the verifier and the trailing code all count against compressedSize; with a
    // 16-byte salt, 28 bytes are taken off. Only the salt and the verifier are read here, and
    // close reads the code.
    const qint64 overhead = saltLength + aesVerifierLength + aesCodeLength;
    if (saltLength == 0 || m_rawLeft < overhead)
        return Failed;
    QByteArray head(saltLength + aesVerifierLength, '\0');
    if (readRaw(head.data(), head.size()) != head.size())
        return Failed;
    m_rawLeft -= overhead;
    auto aes = std::make_unique<ZipAesDecryptor>();
    // A false result from start is treated as a wrong password.
    if (!aes->start(password, m_entry.aesStrength, head.left(saltLength), head.mid(saltLength)))
        return BadPassword;
    m_aes = std::move(aes);
    return Ok;
}

int ZipEntryDecoder::open(const QByteArray &password)
{
    resetState();
    char header[30];
    if (m_source.readAt(m_entry.localHeaderOffset, header, 30) != 30 || qFromLittleEndian<quint32>(header) != localSignature)
        return Failed;
    // Data starts after the 30-byte fixed header plus the name and extra lengths at offsets 26 and
    // 28. These come from the local header, not the central directory, since the two can differ.
    m_rawOffset = m_entry.localHeaderOffset + 30 + qFromLittleEndian<quint16>(header + 26)
                  + qFromLittleEndian<quint16>(header + 28);
    m_rawLeft = m_entry.compressedSize;
    // AES entries carry the real method in their extra field; only stored (0) and deflate are
    // accepted.
    m_method = m_entry.isAes() ? m_entry.aesMethod : m_entry.method;
    if (m_method != 0 && m_method != Z_DEFLATED)
        return Failed;

    if (m_entry.isAes()) {
        const int result = openAes(password);
        if (result != Ok)
            return result;
    } else if (m_entry.isEncrypted()) {
        if (!openClassic(password))
            return BadPassword;
    }

    if (m_method == Z_DEFLATED) {
        // Negative window bits select raw deflate with no zlib wrapper, as zip entries store it.
        if (inflateInit2(&m_zstream, -MAX_WBITS) != Z_OK)
            return Failed;
        m_inflating = true;
    }
    m_open = true;
    return Ok;
}

int ZipEntryDecoder::read(char *data, unsigned length)
{
    if (!m_open || m_failed)
        return Failed;
    // The clamp keeps the count that is returned within an int.
    length = std::min<unsigned>(length, static_cast<unsigned>(std::numeric_limits<int>::max()));
    if (length == 0)
        return 0;

    qint64 produced = 0;
    if (m_method == 0) {
        const qint64 wanted = std::min<qint64>(length, m_rawLeft);
        // A stored entry read to its end returns 0.
        if (wanted == 0)
            return 0;
        produced = readRaw(data, wanted);
        if (produced <= 0) {
            m_failed = true;
            return Failed;
        }
        m_rawLeft -= produced;
        decrypt(data, produced);
    } else {
        m_zstream.next_out = reinterpret_cast<Bytef *>(data);
        m_zstream.avail_out = length;
        while (m_zstream.avail_out > 0 && !m_streamEnded) {
            if (m_inputAt >= m_input.size()) {
                if (m_rawLeft == 0) {
                    // The deflate stream claims more data than the entry holds.
                    m_failed = true;
                    return Failed;
                }
                const qint64 chunk = std::min<qint64>(inputChunk, m_rawLeft);
                m_input.resize(static_cast<int>(chunk));
                const qint64 got = readRaw(m_input.data(), chunk);
                if (got <= 0) {
                    m_failed = true;
                    return Failed;
                }
                m_input.resize(static_cast<int>(got));
                m_rawLeft -= got;
                decrypt(m_input.data(), got);
                m_inputAt = 0;
            }
            m_zstream.next_in = reinterpret_cast<Bytef *>(m_input.data() + m_inputAt);
            m_zstream.avail_in = static_cast<uInt>(m_input.size() - m_inputAt);
            const int status = inflate(&m_zstream, Z_NO_FLUSH);
            // inflate may leave input unconsumed; m_inputAt records where the next pass resumes.
            m_inputAt = m_input.size() - m_zstream.avail_in;
            if (status == Z_STREAM_END) {
                m_streamEnded = true;
            } else if (status != Z_OK && status != Z_BUF_ERROR) {
                m_failed = true;
                return Failed;
            }
            // Returns as soon as any output exists, so a call can deliver fewer bytes than asked
            // even before the entry ends.
            if (m_zstream.avail_out < length)
                break;
        }
        produced = length - m_zstream.avail_out;
    }
    // The CRC and the count cover the delivered plaintext.
    m_crc = static_cast<quint32>(crc32(m_crc, reinterpret_cast<const Bytef *>(data), static_cast<uInt>(produced)));
    m_delivered += produced;
    return static_cast<int>(produced);
}

int ZipEntryDecoder::close()
{
    if (!m_open)
        return Ok;
    // After a partial read, every check is skipped and close returns Ok. The CRC and the
    // authentication code are tested only when all expected bytes were delivered and the data is
    // used up.
    const bool complete = !m_failed && m_delivered == m_entry.uncompressedSize
                          && (m_method == 0 ? m_rawLeft == 0 : m_streamEnded);
    int result = Ok;
    if (complete) {
        if (m_aes) {
            char stored[aesCodeLength];
            // Deflate may leave input unread; the code follows the whole data.
            m_rawOffset += m_rawLeft;
            if (readRaw(stored, aesCodeLength) != aesCodeLength
                || m_aes->authenticationCode() != QByteArray(stored, aesCodeLength)) {
                result = CrcMismatch;
            }
            // AE-2 entries store no CRC.
            if (m_entry.aesVersion == 1 && m_crc != m_entry.crc)
                result = CrcMismatch;
        } else if (m_crc != m_entry.crc) {
            result = CrcMismatch;
        }
    }
    // State is reset whatever the result, so the decoder ends closed even after a mismatch.
    resetState();
    return result;
}

} // namespace Tessal
