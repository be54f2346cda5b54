#pragma once

#include "Utils/Zip/ZipEntryStream.h"

#include <unzip.h>

namespace Tessal {

// An unencrypted entry of a single-file archive, read by minizip itself.
class MinizipEntryStream : public ZipEntryStream
{
public:
    MinizipEntryStream(unzFile handle, quint64 directoryPosition, quint64 entryNumber);
    ~MinizipEntryStream() override;

    int open(const QByteArray &password) override;
    int read(char *data, unsigned length) override;
    qint64 tell() const override;
    int close() override;

private:
    unzFile m_handle;
    unz64_file_pos m_position;
    bool m_open = false;
};

} // namespace Tessal
