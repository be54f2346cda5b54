/*
 * Reads one plain entry through a minizip handle that the archive shares among its streams. The
 * entry is located by its central-directory position and number, which are kept until open() seeks
 * to them. minizip has one current entry per handle, so streams of the same archive must be read
 * one after another.
 */
#include "Utils/Zip/MinizipEntryStream.h"

#include <QByteArray>

namespace Tessal {

MinizipEntryStream::MinizipEntryStream(unzFile handle, quint64 directoryPosition, quint64 entryNumber)
    : m_handle(handle)
{
    m_position.pos_in_zip_directory = directoryPosition;
    m_position.num_of_file = entryNumber;
}

MinizipEntryStream::~MinizipEntryStream()
{
    // The handle belongs to the archive; only the entry opened on it is closed here.
    if (m_open)
        unzCloseCurrentFile(m_handle);
}

int MinizipEntryStream::open(const QByteArray &)
{
    // Opening again restarts the entry from its first byte.
    if (m_open) {
        unzCloseCurrentFile(m_handle);
        m_open = false;
    }
    if (unzGoToFilePos64(m_handle, &m_position) != UNZ_OK)
        return Failed;
    const int result = unzOpenCurrentFile(m_handle);
    m_open = result == UNZ_OK;
    return result == UNZ_OK ? Ok : Failed;
}

int MinizipEntryStream::read(char *data, unsigned length)
{
    if (!m_open)
        return Failed;
    const int result = unzReadCurrentFile(m_handle, data, length);
    // minizip returns the count of bytes produced, 0 at the end of the entry and a negative code
    // on error; only the negative codes become Failed.
    return result < 0 ? Failed : result;
}

qint64 MinizipEntryStream::tell() const
{
    return m_open ? static_cast<qint64>(unztell64(m_handle)) : 0;
}

int MinizipEntryStream::close()
{
    if (!m_open)
        return Ok;
    // The flag is cleared before closing, so a close that fails is not tried again by the
    // destructor.
    m_open = false;
    const int result = unzCloseCurrentFile(m_handle);
    // minizip reports a CRC error on close when the entry's data did not match its stored
    // checksum, which is kept apart from other failures.
    if (result == UNZ_CRCERROR)
        return CrcMismatch;
    return result == UNZ_OK ? Ok : Failed;
}

} // namespace Tessal
