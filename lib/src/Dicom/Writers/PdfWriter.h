#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace Tessal {
namespace Dicom {

class DicomTagWriter;

// Writes the document of a new Encapsulated PDF object.
class PdfWriter
{
public:
    virtual ~PdfWriter();
    virtual DicomTagWriter *tagWriter() const = 0;
    virtual bool writeDocument(const char *bytes, int byteCount) = 0;

    // The Encapsulated Document module and the document itself.
    bool writePdf(const QDateTime &contentDateTime, const QDateTime &acquisitionDateTime, const QString &title,
                  const QByteArray &document);
};

} // namespace Dicom
} // namespace Tessal
