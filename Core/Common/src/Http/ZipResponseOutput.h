#pragma once

#include "Utils/Zip/ZipOutput.h"

namespace Nimbra {

class HttpResponse;

// Streams a download archive into a reply: the header block goes out before
// the first bytes, and the end of the connection ends the archive.
class ZipResponseOutput : public Tessal::ZipOutput
{
public:
    explicit ZipResponseOutput(HttpResponse &response);

    bool write(const char *data, qint64 size) override;
    bool isWritable() const override;

private:
    HttpResponse &m_response;
    bool m_started = false;
};

} // namespace Nimbra
