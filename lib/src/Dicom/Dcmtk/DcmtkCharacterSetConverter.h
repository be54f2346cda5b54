#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class DcmSpecificCharacterSet;

namespace Tessal {
namespace Dicom {

// Decodes dataset text in its Specific Character Set into Unicode.
class DcmtkCharacterSetConverter
{
public:
    DcmtkCharacterSetConverter() = default;
    explicit DcmtkCharacterSetConverter(const QString &term, bool withEncoder = false);

    QString characterSetTerm() const { return m_term; }
    bool canDecode() const;
    QString decode(const char *bytes, const char *delimiters) const;
    QByteArray encode(const QString &text, const char *delimiters) const;

private:
    QString m_term;
    std::shared_ptr<DcmSpecificCharacterSet> m_decoder;
    std::shared_ptr<DcmSpecificCharacterSet> m_encoder;
};

} // namespace Dicom
} // namespace Tessal
