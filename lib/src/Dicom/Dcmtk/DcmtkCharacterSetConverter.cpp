/*
 * Converts DICOM text between a Specific Character Set term and Unicode, using the toolkit's
 * DcmSpecificCharacterSet with UTF-8 on the Unicode side. The constructor normalizes the term and
 * selects a decoder, and also an encoder when asked. When the toolkit fails, decode falls back in
 * stages: it tries a hand-written ISO 2022 Japanese decoder, then splits the value at delimiters
 * and decodes each segment on its own, and finally reads the bytes as Latin-1. The escape table
 * drives both the Japanese decoder and the segment splitter, each of which tracks the active code
 * extension byte by byte.
 */
#include "Dicom/Dcmtk/DcmtkCharacterSetConverter.h"

#include "Dicom/DicomLog.h"

#include <QTextCodec>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcspchrs.h>

#include <cstring>

namespace Tessal {
namespace Dicom {

namespace {

// The ISO 2022 code extension escapes of DICOM (the bytes after ESC).
// Width 0: two bytes when the high bit is set, else one.
struct EscapeMode
{
    const char *bytes;
    int width;
    // Whether a delimiter byte may end a segment in this mode. In modes marked false, a byte with
    // a delimiter's value can be part of a two-byte character.
    bool delimiters;
};

const EscapeMode escapeModes[] = {
    {"(B", 1, true},  {"-A", 1, true},  {"-B", 1, true},   {"-C", 1, true},  {"-D", 1, true},  {"-F", 1, true},
    {"-G", 1, true},  {"-H", 1, true},  {"-M", 1, true},   {"-L", 1, true},  {"-T", 1, true},  {"(J", 1, true},
    {")I", 1, true},  {"$B", 2, false}, {"$(D", 2, false}, {"$)A", 2, true}, {"$)C", 0, true},
};
constexpr int modeCount = int(sizeof(escapeModes) / sizeof(escapeModes[0]));
// These indices are positions in escapeModes. For example, "$B" is entry 13, so reordering the
// table silently breaks them.
constexpr int modeAscii = 0;
constexpr int modeJisRoman = 11;
constexpr int modeJisKatakana = 12;
constexpr int modeJisX0208 = 13;
constexpr int modeJisX0212 = 14;
constexpr char escape = 0x1b;

// The escape table entry that follows an ESC at position, or -1.
int escapeModeAt(const char *bytes, int length, int position)
{
    // Returns the first match in table order. An escape sequence cut off by the end of the value
    // matches nothing and gives -1.
    for (int m = 0; m < modeCount; ++m) {
        const int size = int(strlen(escapeModes[m].bytes));
        if (position + 1 + size <= length && memcmp(bytes + position + 1, escapeModes[m].bytes, size_t(size)) == 0)
            return m;
    }
    return -1;
}

QString normalizedTerm(const QString &term)
{
    // Terms with a backslash, or not starting with "ISO 2022 IR ", pass unchanged. Terms 144 and
    // 192 become their ISO_IR forms. Any other term gains a second value, so "ISO 2022 IR 6"
    // becomes "ISO 2022 IR 6\ISO 2022 IR 100".
    if (!term.startsWith(QLatin1String("ISO 2022 IR ")) || term.contains(QLatin1Char('\\')))
        return term;
    if (term == QLatin1String("ISO 2022 IR 144"))
        return QStringLiteral("ISO_IR 144");
    if (term == QLatin1String("ISO 2022 IR 192"))
        return QStringLiteral("ISO_IR 192");
    return term + QLatin1String("\\ISO 2022 IR 100");
}

bool isJapanese(const QString &term)
{
    // True only when every non-empty part is one of the four Japanese terms or an IR 6 term, and
    // at least one part is Japanese. For example, "\ISO 2022 IR 87" gives true, while "ISO_IR 6"
    // and "ISO 2022 IR 87\ISO 2022 IR 100" give false.
    const QStringList parts = term.split(QLatin1Char('\\'));
    bool japanese = false;
    for (const QString &part : parts) {
        const QString value = part.trimmed();
        if (value == QLatin1String("ISO 2022 IR 87") || value == QLatin1String("ISO 2022 IR 159")
            || value == QLatin1String("ISO 2022 IR 13") || value == QLatin1String("ISO_IR 13"))
            japanese = true;
        else if (!value.isEmpty() && value != QLatin1String("ISO 2022 IR 6") && value != QLatin1String("ISO_IR 6"))
            return false;
    }
    return japanese;
}

bool startsWithKatakana(const QString &term)
{
    // A first value of IR 13 makes bytes 0xA1 to 0xDF katakana from the start, before any escape.
    const QString first = term.section(QLatin1Char('\\'), 0, 0).trimmed();
    return first == QLatin1String("ISO 2022 IR 13") || first == QLatin1String("ISO_IR 13");
}

QTextCodec *eucJpCodec()
{
    // Looked up once. The result is null when Qt has no EUC-JP codec, a case decodeJapanese
    // handles.
    static QTextCodec *const codec = QTextCodec::codecForName("EUC-JP");
    return codec;
}

// glibc's iconv, below the toolkit, refuses the ISO 2022 Japanese sets:
// decode them here. Two-byte JIS X 0208 and 0212 characters become EUC-JP
// for Qt's codec; JIS X 0201 katakana and roman map directly.
QString decodeJapanese(const char *bytes, int length, int mode, bool katakana)
{
    QString text;
    int i = 0;
    while (i < length) {
        const uchar byte = uchar(bytes[i]);
        if (byte == uchar(escape)) {
            const int next = escapeModeAt(bytes, length, i);
            if (next >= 0) {
                // The katakana escape only sets a flag and leaves the current mode in place. An
                // escape matching no entry falls through, and the ESC byte is emitted as a
                // character.
                if (next == modeJisKatakana)
                    katakana = true;
                else
                    mode = next;
                i += 1 + int(strlen(escapeModes[next].bytes));
                continue;
            }
        }
        if ((mode == modeJisX0208 || mode == modeJisX0212) && byte >= 0x21 && byte <= 0x7e) {
            QByteArray euc;
            // Each pair of bytes in 0x21 to 0x7E gets its high bit set, with 0x8F before each JIS
            // X 0212 pair; for example, 0x30 0x21 becomes 0xB0 0xA1. A lone trailing byte leaves
            // euc empty and drops to the single-byte path below.
            while (i + 1 < length && uchar(bytes[i]) >= 0x21 && uchar(bytes[i]) <= 0x7e && uchar(bytes[i + 1]) >= 0x21
                   && uchar(bytes[i + 1]) <= 0x7e) {
                if (mode == modeJisX0212)
                    euc.append(char(0x8f));
                euc.append(char(uchar(bytes[i]) | 0x80));
                euc.append(char(uchar(bytes[i + 1]) | 0x80));
                i += 2;
            }
            if (!euc.isEmpty()) {
                // Without the codec, each pair becomes one replacement character.
                text += eucJpCodec() ? eucJpCodec()->toUnicode(euc) : QString(euc.size() / 2, QChar::ReplacementCharacter);
                continue;
            }
        }
        // Bytes 0xA1 to 0xDF map to U+FF61 to U+FF9F while katakana is on. In roman mode, 0x5C and
        // 0x7E become the yen sign and the overline. Every other byte is read as Latin-1.
        if (byte >= 0xa1 && byte <= 0xdf && katakana)
            text += QChar(0xff61 + (byte - 0xa1));
        else if (mode == modeJisRoman && byte == 0x5c)
            text += QChar(0x00a5);
        else if (mode == modeJisRoman && byte == 0x7e)
            text += QChar(0x203e);
        else
            text += QChar(QLatin1Char(char(byte)));
        ++i;
    }
    return text;
}

} // namespace

DcmtkCharacterSetConverter::DcmtkCharacterSetConverter(const QString &term, bool withEncoder)
    : m_term(term)
    , m_decoder(std::make_shared<DcmSpecificCharacterSet>())
{
    // A term the toolkit cannot select makes its conversions fail and take
    // the fallbacks.
    const OFString normalized(normalizedTerm(term).toLatin1().constData());
    // The decoder converts into UTF-8. Whether the toolkit accepted the term is kept in
    // m_decoderSelected, which lets decode send unaccepted Japanese terms straight to
    // decodeJapanese; the encoder converts the other way.
    m_decoderSelected = m_decoder->selectCharacterSet(normalized, "ISO_IR 192").good();
    if (withEncoder) {
        m_encoder = std::make_shared<DcmSpecificCharacterSet>();
        m_encoder->selectCharacterSet("ISO_IR 192", normalized);
    }
}

QString DcmtkCharacterSetConverter::fromLocal8Bit(const char *bytes, int length)
{
    // Despite their names, both helpers are fixed Latin-1 conversions.
    return QString::fromLatin1(bytes, length);
}

QByteArray DcmtkCharacterSetConverter::toLocal8Bit(const QString &text)
{
    return text.toLatin1();
}

QByteArray DcmtkCharacterSetConverter::encode(const QString &text, const char *delimiters) const
{
    // Empty text gives a non-null empty array. Without an encoder or conversion support, and after
    // a logged conversion failure, the text is written as Latin-1.
    if (text.isEmpty())
        return QByteArray("");
    if (!m_encoder || !DcmSpecificCharacterSet::isConversionAvailable())
        return toLocal8Bit(text);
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
    if (!bytes)
        return QString();
    if (!canDecode())
        return fromLocal8Bit(bytes);
    const int length = int(strlen(bytes));
    // A Japanese term the toolkit refused is decoded by hand without asking the toolkit at all.
    if (!m_decoderSelected && isJapanese(m_term))
        return decodeJapanese(bytes, length, modeAscii, startsWithKatakana(m_term));
    OFString converted;
    const OFCondition status
        = m_decoder->convertString(bytes, size_t(length), converted, OFString(delimiters ? delimiters : ""));
    if (status.good())
        return QString::fromUtf8(converted.c_str(), int(converted.length()));
    const QString message
        = QStringLiteral("unable to convert %1 string \"%2\" to unicode").arg(m_term, QString::fromLatin1(bytes));
    // After a toolkit failure, Japanese terms are decoded by hand. Values without delimiters, or
    // whose term has a single value, are read as Latin-1. Only multi-valued terms with delimiters
    // are split into segments.
    if (isJapanese(m_term))
        return decodeJapanese(bytes, length, modeAscii, startsWithKatakana(m_term));
    if (!delimiters || !*delimiters) {
        logError(__FILE__, __LINE__, message);
        return fromLocal8Bit(bytes);
    }
    logDebug(__FILE__, __LINE__, message);
    if (m_term.split(QLatin1Char('\\')).size() == 1) {
        logError(__FILE__, __LINE__, message);
        return fromLocal8Bit(bytes);
    }
    return decodeSegments(bytes, length, delimiters);
}

QString DcmtkCharacterSetConverter::decodeSegments(const char *bytes, int length, const char *delimiters) const
{
    const QStringList parts = m_term.split(QLatin1Char('\\'));
    int mode = modeAscii;
    int equalsCount = 0;
    QString text;
    int start = 0;
    // The mode carries over delimiters, so each segment starts in the extension the previous
    // segment left active. equalsCount holds the number of '=' seen so far.
    while (start < length) {
        int position = start;
        bool atDelimiter = false;
        while (position < length) {
            const uchar byte = uchar(bytes[position]);
            if (byte == uchar(escape)) {
                const int next = escapeModeAt(bytes, length, position);
                if (next < 0) {
                    // An escape matching no entry makes the rest of the value one segment.
                    position = length;
                    break;
                }
                mode = next;
                position += 1 + int(strlen(escapeModes[next].bytes));
                continue;
            }
            if (escapeModes[mode].delimiters && strchr(delimiters, char(byte))) {
                atDelimiter = true;
                if (byte == '=')
                    ++equalsCount;
                break;
            }
            const int width = escapeModes[mode].width;
            // In a width-0 mode, a byte with the high bit set steps two bytes and any other byte
            // steps one.
            position += width == 0 ? ((byte & 0x80) ? 2 : 1) : width;
        }
        // A two-byte step from the last byte can overshoot; the clamp keeps the segment inside the
        // value.
        position = qMin(position, length);
        if (position > start)
            text += decodeSegment(bytes + start, position - start, equalsCount, parts);
        if (!atDelimiter)
            break;
        // The delimiter itself is kept in the output as a Latin-1 character.
        text += QLatin1Char(bytes[position]);
        start = position + 1;
    }
    return text;
}

QString DcmtkCharacterSetConverter::decodeSegment(const char *bytes, int length, int equalsCount,
                                                 const QStringList &parts) const
{
    OFString converted;
    // The full decoder is tried first; the single-term attempts follow only if it fails.
    if (m_decoder->convertString(bytes, size_t(length), converted, OFString()).good())
        return QString::fromUtf8(converted.c_str(), int(converted.length()));
    const int partCount = parts.size();
    for (int k = 1; k < partCount; ++k) {
        int index = k;
        // Indices 1 and equalsCount swap order, so the term at the '=' count is tried first. For
        // parts A, B, C with equalsCount 2, C is tried and then B.
        if (equalsCount >= 1 && equalsCount < partCount) {
            if (k == 1)
                index = equalsCount;
            else if (k == equalsCount)
                index = 1;
        }
        const QString part = parts.at(index);
        DcmSpecificCharacterSet single;
        const OFString term((part + QLatin1Char('\\') + part).toLatin1().constData());
        // Each term is selected doubled with a backslash. A term the toolkit rejects, or a
        // conversion that yields nothing, moves on to the next term.
        if (single.selectCharacterSet(term, "ISO_IR 192").bad())
            continue;
        OFString result;
        if (single.convertString(bytes, size_t(length), result, OFString()).good() && !result.empty())
            return QString::fromUtf8(result.c_str(), int(result.length()));
    }
    return fromLocal8Bit(bytes, length);
}

} // namespace Dicom
} // namespace Tessal
