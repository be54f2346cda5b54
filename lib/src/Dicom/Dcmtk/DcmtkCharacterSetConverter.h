#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class DcmSpecificCharacterSet;

namespace Tessal {
namespace Dicom {

// Converts dataset text between its Specific Character Set and Unicode.
// Copies share the toolkit's converters: one thread at a time.
class DcmtkCharacterSetConverter
{
public:
    DcmtkCharacterSetConverter() = default;
    explicit DcmtkCharacterSetConverter(const QString &term, bool withEncoder = false);

    QString characterSetTerm() const { return m_term; }
    bool canDecode() const;
    // Delimiters (such as "=^" for person names) end ISO 2022 code
    // extensions; null for none.
    QString decode(const char *bytes, const char *delimiters) const;
    QByteArray encode(const QString &text, const char *delimiters) const;

    // Text without a character set is read and written in this one fixed
    // 8-bit code page, whatever the process locale is.
    static QString fromLocal8Bit(const char *bytes, int length = -1);
    static QByteArray toLocal8Bit(const QString &text);

private:
    QString decodeSegments(const char *bytes, int length, const char *delimiters) const;
    QString decodeSegment(const char *bytes, int length, int equalsCount, const QStringList &parts) const;

    QString m_term;
    std::shared_ptr<DcmSpecificCharacterSet> m_decoder;
    std::shared_ptr<DcmSpecificCharacterSet> m_encoder;
    bool m_decoderSelected = false;
};

} // namespace Dicom
} // namespace Tessal
