#include "Dicom/Dcmtk/DcmtkCharacterSetConverter.h"

#include "Dicom/DicomLog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcspchrs.h>

#include <cstring>

namespace Tessal {
namespace Dicom {

namespace {

QString normalizedTerm(const QString &term)
{
    if (!term.startsWith(QLatin1String("ISO 2022 IR ")) || term.contains(QLatin1Char('\\')))
        return term;
    if (term == QLatin1String("ISO 2022 IR 144"))
        return QStringLiteral("ISO_IR 144");
    if (term == QLatin1String("ISO 2022 IR 192"))
        return QStringLiteral("ISO_IR 192");
    return term + QLatin1String("\\ISO 2022 IR 100");
}

} // namespace

DcmtkCharacterSetConverter::DcmtkCharacterSetConverter(const QString &term, bool withEncoder)
    : m_term(term)
    , m_decoder(std::make_shared<DcmSpecificCharacterSet>())
{
    // A term the toolkit cannot select makes every conversion fall back.
    const OFString normalized(normalizedTerm(term).toLatin1().constData());
    m_decoder->selectCharacterSet(normalized, "ISO_IR 192");
    if (withEncoder) {
        m_encoder = std::make_shared<DcmSpecificCharacterSet>();
        m_encoder->selectCharacterSet("ISO_IR 192", normalized);
    }
}

QByteArray DcmtkCharacterSetConverter::encode(const QString &text, const char *delimiters) const
{
    if (text.isEmpty())
        return QByteArray("");
    if (!m_encoder)
        return text.toLocal8Bit();
    if (!DcmSpecificCharacterSet::isConversionAvailable())
        return text.toLatin1();
    const QByteArray utf8 = text.toUtf8();
    OFString converted;
    const OFCondition status = m_encoder->convertString(utf8.constData(), size_t(utf8.size()), converted,
                                                        OFString(delimiters ? delimiters : ""));
    if (status.good())
        return QByteArray(converted.c_str());
    logError(__FILE__, __LINE__, QStringLiteral("unable to convert string \"%1\" to charset %2").arg(text, m_term));
    return text.toLatin1();
}

bool DcmtkCharacterSetConverter::canDecode() const
{
    return m_decoder && DcmSpecificCharacterSet::isConversionAvailable();
}

QString DcmtkCharacterSetConverter::decode(const char *bytes, const char *delimiters) const
{
    if (!canDecode())
        return QString::fromLocal8Bit(bytes);
    OFString converted;
    const OFCondition status
        = m_decoder->convertString(bytes, strlen(bytes), converted, OFString(delimiters ? delimiters : ""));
    if (status.good())
        return QString::fromUtf8(converted.c_str(), int(converted.length()));
    logError(__FILE__, __LINE__,
             QStringLiteral("unable to convert %1 string \"%2\" to unicode").arg(m_term, QString::fromLatin1(bytes)));
    return QString::fromLocal8Bit(bytes);
}

} // namespace Dicom
} // namespace Tessal
