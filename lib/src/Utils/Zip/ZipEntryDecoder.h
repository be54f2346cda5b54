#pragma once

#include "Utils/Zip/ZipCentralDirectory.h"
#include "Utils/Zip/ZipEntryStream.h"

#include <QByteArray>

#include <zlib.h>

#include <memory>

namespace Tessal {

class ZipAesDecryptor;
class ZipByteSource;

// Reads an entry from its local header on: classic zip decryption or WinZip
// AES, then stored or deflated data, checked against the CRC or the AES
// authentication code. Serves what minizip cannot: encrypted entries and
// entries of split archives.
class ZipEntryDecoder : public ZipEntryStream
{
public:
    ZipEntryDecoder(ZipByteSource &source, const ZipCentralEntry &entry);
    ~ZipEntryDecoder() override;

    int open(const QByteArray &password) override;
    int read(char *data, unsigned length) override;
    qint64 tell() const override { return m_delivered; }
    int close() override;

private:
    qint64 readRaw(char *data, qint64 length);
    void decrypt(char *data, qint64 length);
    bool openClassic(const QByteArray &password);
    int openAes(const QByteArray &password);
    void resetState();

    ZipByteSource &m_source;
    ZipCentralEntry m_entry;
    quint16 m_method = 0;
    bool m_open = false;
    qint64 m_rawOffset = 0;
    qint64 m_rawLeft = 0;
    qint64 m_delivered = 0;
    quint32 m_crc = 0;
    bool m_streamEnded = false;
    bool m_failed = false;

    quint32 m_keys[3] = {0, 0, 0};
    bool m_classic = false;
    std::unique_ptr<ZipAesDecryptor> m_aes;

    z_stream m_zstream {};
    bool m_inflating = false;
    QByteArray m_input;
    qint64 m_inputAt = 0;
};

} // namespace Tessal
