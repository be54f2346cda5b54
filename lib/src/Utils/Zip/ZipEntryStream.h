#pragma once

#include <QtGlobal>

namespace Tessal {

// Uncompressed bytes of one open archive entry. Codes follow minizip's, so
// callers see one set whichever reader serves the entry.
class ZipEntryStream
{
public:
    enum Code : int {
        Ok = 0,
        Failed = -103,
        CrcMismatch = -105,
        BadPassword = -106,
    };

    virtual ~ZipEntryStream() = default;

    // The password in UTF-8; a null array means none.
    virtual int open(const QByteArray &password) = 0;
    // Bytes read, 0 at the end of the entry, a negative code on failure.
    virtual int read(char *data, unsigned length) = 0;
    // Uncompressed bytes delivered since the entry was opened.
    virtual qint64 tell() const = 0;
    // Ok, or CrcMismatch when the whole entry was read and did not verify.
    virtual int close() = 0;
};

} // namespace Tessal
