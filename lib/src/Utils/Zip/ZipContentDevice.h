#pragma once

#include "Utils/Zip/ZipArchiveSource.h"
#include "Utils/Zip/ZipEntryInfo.h"

#include <QIODevice>

#include <memory>

namespace Tessal {

class ZipArchive;
class ZipEntryStream;

// A read-only device over one archive entry, so that code written for
// devices can read a file inside an archive. Backward seeks restart the
// entry; forward seeks decompress and discard.
class ZipContentDevice : public QIODevice
{
public:
    enum ErrorCode : int {
        NoError = 0,
        Failure = 1,
        WrongPassword = 2,
        PasswordNeeded = 3,
    };

    // Takes the archive out of the holder, which is empty afterwards.
    ZipContentDevice(std::unique_ptr<ZipArchive> &archive, const ZipEntryInfo &entry);
    // Opens its own archive from the source on the first open.
    ZipContentDevice(const ZipArchiveSource &source, const ZipEntryInfo &entry);
    ~ZipContentDevice() override;

    bool open(OpenMode mode) override;
    void close() override;
    qint64 size() const override;

    int errorCode() const { return m_errorCode; }
    // Ends the entry read but keeps the archive, so the caller can move it,
    // with its open reader, into the next device.
    std::unique_ptr<ZipArchive> &releaseArchive();
    QString entryName();
    QString archivePath() const { return m_source.path; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    void endEntryRead();
    int openStream();

    std::unique_ptr<ZipArchive> m_archive;
    ZipArchive *m_reader = nullptr;
    quint64 m_directoryPosition = 0;
    quint64 m_entryNumber = 0;
    qint64 m_uncompressedSize = 0;
    ZipArchiveSource m_source;
    std::unique_ptr<ZipEntryStream> m_stream;
    bool m_entryOpen = false;
    int m_errorCode = NoError;
};

} // namespace Tessal
