/*
 * Writes tag entries into a DCMTK dataset item, converting each entry's QVariant value into the
 * toolkit call that fits its value representation. An entry without a VR takes the dictionary's
 * VR, and sequence values are written item by item through the same entry path. Every toolkit call
 * stores its outcome in the last condition, and most methods report success from that condition
 * rather than from their own return values. Child writers for sequence items share this writer's
 * converter, so text in nested items uses the same character set.
 */
#include "Dicom/Dcmtk/DcmtkDicomTagWriter.h"
#include "Dicom/Dcmtk/DcmtkVr.h"

#include "Dicom/DicomLog.h"
#include "Dicom/Tags/TagSequence.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvrsl.h>

#include <cstring>
#include <memory>
#include <vector>

namespace Tessal {
namespace Dicom {

namespace {

DcmEVR toDcmtk(Vr vr)
{
    // Indexed by the Vr value, so its order has to follow the Vr enumeration, with UN as the last
    // entry; anything out of range maps to EVR_UN.
    static const DcmEVR table[] = {EVR_AE, EVR_AS, EVR_AT, EVR_CS, EVR_DA, EVR_DS, EVR_DT, EVR_FL, EVR_FD,
                                   EVR_IS, EVR_LO, EVR_LT, EVR_OB, EVR_OD, EVR_OF, EVR_OL, EVR_OV, EVR_OW,
                                   EVR_PN, EVR_SH, EVR_SL, EVR_SV, EVR_SQ, EVR_SS, EVR_ST, EVR_TM, EVR_UC,
                                   EVR_UI, EVR_UL, EVR_UR, EVR_US, EVR_UT, EVR_UV, EVR_UN};
    return vr >= 0 && vr <= UN ? table[vr] : EVR_UN;
}

// Dictionary VRs the writer trusts: context-dependent ones (xs, lt, ox, ...)
// need an explicit VR, and the writer has no 64-bit VRs.
Vr fromDictionary(DcmEVR evr)
{
    // These are ambiguous or 64-bit dictionary VRs, so they count as unknown and the entry must
    // carry an explicit VR.
    if (evr == EVR_xs || evr == EVR_lt || evr == EVR_OV || evr == EVR_SV || evr == EVR_UV)
        return UN;
    bool known = false;
    // vrFromDcmtk reports through the flag whether the toolkit VR has a counterpart; without one
    // the result is UN.
    const Vr vr = vrFromDcmtk(int(evr), &known);
    return known ? vr : UN;
}

// Converts every list element to T, substituting zero where Qt cannot convert it, so the result
// always has as many values as the input list.
template <typename T>
std::vector<T> listOf(const QVariantList &values)
{
    std::vector<T> result;
    result.reserve(size_t(values.size()));
    // The loop variable is a copy because QVariant::convert changes the variant it is called on.
    for (QVariant value : values)
        result.push_back(value.convert(qMetaTypeId<T>()) ? value.value<T>() : T(0));
    return result;
}

// Decimal strings hold at most 16 characters per value; longer numbers
// are written with fewer digits.
QByteArray fitDecimalStrings(const QByteArray &text)
{
    // A DS value may hold several values separated by backslashes, and each one is checked on its
    // own.
    QList<QByteArray> values = text.split('\\');
    for (QByteArray &value : values) {
        // Values of 16 characters or fewer are kept byte for byte, including any padding.
        if (value.size() <= 16)
            continue;
        bool ok = false;
        const double number = value.trimmed().toDouble(&ok);
        // A long value that does not parse as a number is left as it is; a parsable one such as
        // the 19 characters 3.141592653589793 is rewritten by decimalStringText with a
        // 16-character limit.
        if (ok)
            value = decimalStringText(number, 16);
    }
    return values.join('\\');
}

// Only floating-point variants count here; integers and strings take the text path for DS.
bool isNumber(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

} // namespace

DcmtkDicomTagWriter::DcmtkDicomTagWriter(DcmItem *item, const QString &characterSet)
    : DicomTagWriter(characterSet)
    , m_item(item)
{
    // With "default" the term comes from the item's own Specific Character Set at this level only,
    // and it is also stored as the writer's character set.
    QString term = characterSet;
    if (term == QLatin1String("default")) {
        const char *value = nullptr;
        term = item && item->findAndGetString(DCM_SpecificCharacterSet, value, OFFalse).good() && value
            ? QString::fromLatin1(value)
            : QString();
        m_characterSet = term;
    }
    // With an empty term, for example no Specific Character Set in the item, the converter stays
    // default-constructed.
    if (!term.isEmpty())
        m_converter = DcmtkCharacterSetConverter(term, true);
}

DcmtkDicomTagWriter::DcmtkDicomTagWriter(DcmItem *item, const DcmtkCharacterSetConverter &converter)
    : DicomTagWriter(converter.characterSetTerm())
    , m_item(item)
    , m_converter(converter)
{
}

DcmSequenceOfItems *DcmtkDicomTagWriter::findSequence(const TagKey &key) const
{
    DcmElement *element = nullptr;
    // Only this item's level is searched; a missing tag or an element that is not a sequence gives
    // null.
    if (!m_item || m_item->findAndGetElement(DcmTagKey(key.group, key.element), element, OFFalse).bad() || !element)
        return nullptr;
    return dynamic_cast<DcmSequenceOfItems *>(element);
}

DcmItem *DcmtkDicomTagWriter::appendNewItem(DcmSequenceOfItems *sequence, const TagKey &key)
{
    // The unique_ptr owns the new item until the append succeeds, so a failed append frees it.
    auto item = std::make_unique<DcmItem>();
    m_lastCondition = sequence->append(item.get());
    if (m_lastCondition.bad()) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("failed to add item #%1 into sequence: %2, error: %3")
                     .arg(sequence->card())
                     .arg(key.toString(), QString::fromLocal8Bit(m_lastCondition.text())));
        return nullptr;
    }
    return item.release(); // the sequence owns it now
}

std::shared_ptr<DicomTagWriter> DcmtkDicomTagWriter::itemWriter(const TagKey &sequenceKey, unsigned index)
{
    DcmSequenceOfItems *sequence = findSequence(sequenceKey);
    // The index is checked against the current item count, so a writer is only ever returned for
    // an existing item.
    if (!sequence || index >= sequence->card())
        return nullptr;
    DcmItem *item = sequence->getItem(index);
    return item ? std::make_shared<DcmtkDicomTagWriter>(item, m_converter) : nullptr;
}

std::shared_ptr<DicomTagWriter> DcmtkDicomTagWriter::appendItem(const TagKey &sequenceKey)
{
    // The sequence must already exist; this overload does not create one.
    DcmSequenceOfItems *sequence = findSequence(sequenceKey);
    DcmItem *item = sequence ? appendNewItem(sequence, sequenceKey) : nullptr;
    return item ? std::make_shared<DcmtkDicomTagWriter>(item, m_converter) : nullptr;
}

bool DcmtkDicomTagWriter::appendItem(const TagKey &sequenceKey, const TagList &entries)
{
    DcmSequenceOfItems *sequence = findSequence(sequenceKey);
    DcmItem *item = sequence ? appendNewItem(sequence, sequenceKey) : nullptr;
    // Entries of an appended item are written with unknown VRs tolerated, and writing stops at the
    // first failing entry, leaving the item in place.
    return item && writeEntries(item, entries, true);
}

bool DcmtkDicomTagWriter::addSequence(const TagKey &sequenceKey)
{
    if (!m_item)
        return false;
    auto sequence = std::make_unique<DcmSequenceOfItems>(DcmTag(sequenceKey.group, sequenceKey.element));
    // No existing element is replaced, so inserting over a tag that is already present fails and
    // the unique_ptr frees the new sequence.
    m_lastCondition = m_item->insert(sequence.get(), OFFalse, OFFalse);
    if (m_lastCondition.bad()) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("failed to add sequence: %1, error: %2")
                     .arg(sequenceKey.toString(), QString::fromLocal8Bit(m_lastCondition.text())));
        return false;
    }
    sequence.release(); // the item owns it now
    return true;
}

std::shared_ptr<DicomTagWriter> DcmtkDicomTagWriter::addSequenceWithItem(const TagKey &sequenceKey)
{
    if (!m_item)
        return nullptr;
    auto sequence = std::make_unique<DcmSequenceOfItems>(DcmTag(sequenceKey.group, sequenceKey.element));
    // The item goes into the sequence before the sequence goes into the dataset, so a failed
    // insertion below frees the sequence together with its item.
    DcmItem *item = appendNewItem(sequence.get(), sequenceKey);
    if (!item)
        return nullptr;
    m_lastCondition = m_item->insert(sequence.get(), OFFalse, OFFalse);
    if (m_lastCondition.bad()) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("failed to add sequence: %1, error: %2")
                     .arg(sequenceKey.toString(), QString::fromLocal8Bit(m_lastCondition.text())));
        return nullptr;
    }
    sequence.release(); // the item owns it now
    return std::make_shared<DcmtkDicomTagWriter>(item, m_converter);
}

bool DcmtkDicomTagWriter::addSequenceWithItem(const TagKey &sequenceKey, const TagList &entries)
{
    const std::shared_ptr<DicomTagWriter> item = addSequenceWithItem(sequenceKey);
    // Entries go through the child writer over the new item, with unknown VRs tolerated.
    return item && item->writeTags(entries, true);
}

bool DcmtkDicomTagWriter::writeTag(const TagEntry &entry)
{
    // A single entry is written with unknown VRs not tolerated, so an entry whose VR cannot be
    // resolved makes it return false.
    return m_item && writeEntry(m_item, entry, false);
}

bool DcmtkDicomTagWriter::writeTags(const TagList &entries, bool ignoreUnknownVr)
{
    return m_item && writeEntries(m_item, entries, ignoreUnknownVr);
}

bool DcmtkDicomTagWriter::writeEntries(DcmItem *target, const TagList &entries, bool ignoreUnknownVr)
{
    // Writing stops at the first failed entry, and entries already written stay in the item.
    for (const TagEntry &entry : entries) {
        if (!writeEntry(target, entry, ignoreUnknownVr))
            return false;
    }
    return true;
}

bool DcmtkDicomTagWriter::writeString(const TagKey &key, const char *value)
{
    if (!m_item)
        return false;
    // An existing element with this tag is replaced.
    m_lastCondition = m_item->putAndInsertString(DcmTag(key.group, key.element), value, OFTrue);
    return m_lastCondition.good();
}

bool DcmtkDicomTagWriter::writeText(const TagKey &key, const QString &value, const char *delimiters)
{
    if (!m_item)
        return false;
    // Delimiters are passed to the converter with the text, as PN writing does with its component
    // separators.
    return writeString(key, m_converter.encode(value, delimiters).constData());
}

bool DcmtkDicomTagWriter::removeTag(const TagKey &key)
{
    if (!m_item)
        return false;
    // Removes only the first match on this item's level, without looking into sequences.
    m_lastCondition = m_item->findAndDeleteElement(DcmTagKey(key.group, key.element), OFFalse, OFFalse);
    return m_lastCondition.good();
}

bool DcmtkDicomTagWriter::removeTagEverywhere(const TagKey &key)
{
    if (!m_item)
        return false;
    // Deletes every occurrence, including those inside nested sequence items.
    m_lastCondition = m_item->findAndDeleteElement(DcmTagKey(key.group, key.element), OFTrue, OFTrue);
    return m_lastCondition.good();
}

QString DcmtkDicomTagWriter::specificCharacterSet() const
{
    const char *value = nullptr;
    if (!m_item || m_item->findAndGetString(DCM_SpecificCharacterSet, value, OFFalse).bad() || !value)
        return QString();
    return QString::fromLatin1(value);
}

bool DcmtkDicomTagWriter::succeeded(bool ignoreUnknownVr) const
{
    // An unknown VR from the toolkit counts as success only when the caller asked to tolerate it.
    return m_lastCondition.good() || (ignoreUnknownVr && m_lastCondition == EC_UnknownVR);
}

bool DcmtkDicomTagWriter::writeEntry(DcmItem *target, const TagEntry &entry, bool ignoreUnknownVr)
{
    Vr vr = entry.vr;
    // An entry without a VR takes the dictionary's VR for its tag, filtered through
    // fromDictionary.
    if (vr == UN)
        vr = fromDictionary(DcmTag(entry.key.group, entry.key.element).getEVR());
    if (vr == UN) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("unknown vr of tag %1 = %2").arg(entry.key.toString(), entry.value.toString()));
        // This path leaves the last condition unchanged, so the result depends only on whether
        // unknown VRs are tolerated.
        return ignoreUnknownVr;
    }
    DcmTag tag(entry.key.group, entry.key.element);
    tag.setVR(DcmVR(toDcmtk(vr)));
    if (vr == SQ)
        return writeSequence(target, tag, entry.value, ignoreUnknownVr);
    // A list value becomes a multi-valued binary element; writeArray handles only the binary
    // numeric VRs, so a list for a text VR such as LO ends in EC_InternalError.
    if (entry.value.userType() == QMetaType::QVariantList)
        writeArray(target, tag, vr, entry.value.toList());
    else
        writeSingle(target, tag, vr, entry.value);
    // The result comes from the last condition, not from the return value of writeArray or
    // writeSingle.
    return succeeded(ignoreUnknownVr);
}

bool DcmtkDicomTagWriter::writeSequence(DcmItem *target, const DcmTag &tag, const QVariant &value,
                                        bool ignoreUnknownVr)
{
    const TagSequence sequence = value.value<TagSequence>();
    if (!sequence.hasItems()) {
        // A sequence without items is still written, as an empty element that replaces any
        // existing one.
        m_lastCondition = target->insertEmptyElement(tag, OFTrue);
        return succeeded(ignoreUnknownVr);
    }
    for (int i = 0; i < sequence.itemCount(); ++i) {
        auto item = std::make_unique<DcmItem>();
        // An item whose entries fail is dropped and the remaining items are still written.
        if (!writeEntries(item.get(), sequence.itemTags(i), ignoreUnknownVr))
            continue;
        // Position -2 makes the toolkit append the item at the end of the sequence, creating the
        // sequence if needed.
        m_lastCondition = target->insertSequenceItem(tag, item.get(), -2);
        if (m_lastCondition.bad()) {
            logError(__FILE__, __LINE__,
                     QStringLiteral("Inserting sequence item failed: %1")
                         .arg(QString::fromLocal8Bit(m_lastCondition.text())));
            continue;
        }
        item.release(); // the sequence owns it now
    }
    // Only the last toolkit call decides the result, so an item dropped earlier does not by itself
    // make this false.
    return succeeded(ignoreUnknownVr);
}

bool DcmtkDicomTagWriter::writeArray(DcmItem *target, const DcmTag &tag, Vr vr, const QVariantList &values)
{
    // The element count is the list size, and listOf always returns that many values, so the
    // buffers match it.
    const unsigned long count = static_cast<unsigned long>(values.size());
    switch (vr) {
    case FL:
    case OF: {
        const std::vector<float> data = listOf<float>(values);
        m_lastCondition = target->putAndInsertFloat32Array(tag, data.data(), count, OFTrue);
        break;
    }
    case FD:
    case OD: {
        const std::vector<double> data = listOf<double>(values);
        m_lastCondition = target->putAndInsertFloat64Array(tag, data.data(), count, OFTrue);
        break;
    }
    case SS: {
        const std::vector<short> data = listOf<short>(values);
        m_lastCondition = target->putAndInsertSint16Array(tag, data.data(), count, OFTrue);
        break;
    }
    case US: {
        const std::vector<ushort> data = listOf<ushort>(values);
        m_lastCondition = target->putAndInsertUint16Array(tag, data.data(), count, OFTrue);
        break;
    }
    case UL: {
        const std::vector<uint> data = listOf<uint>(values);
        m_lastCondition = target->putAndInsertUint32Array(tag, data.data(), count, OFTrue);
        break;
    }
    case SL: {
        const std::vector<int> data = listOf<int>(values);
        // SL lists are built as a standalone DcmSignedLong and inserted, replacing any existing
        // element; the unique_ptr frees it if either step fails.
        auto element = std::make_unique<DcmSignedLong>(tag);
        m_lastCondition = element->putSint32Array(data.data(), count);
        if (m_lastCondition.good())
            m_lastCondition = target->insert(element.get(), OFTrue);
        if (m_lastCondition.good())
            element.release(); // the item owns it now
        break;
    }
    case OV:
        m_lastCondition = EC_NotYetImplemented;
        break;
    default:
        m_lastCondition = EC_InternalError;
        break;
    }
    return m_lastCondition.good();
}

bool DcmtkDicomTagWriter::writeSingle(DcmItem *target, const DcmTag &tag, Vr vr, const QVariant &value)
{
    switch (vr) {
    case AT: {
        TagKey key;
        // AT accepts a TagKey directly or anything Qt can convert to one; otherwise a
        // default-constructed TagKey is written.
        if (value.userType() == TagKey::metaTypeId()) {
            key = value.value<TagKey>();
        } else {
            QVariant converted = value;
            if (converted.convert(TagKey::metaTypeId()))
                key = converted.value<TagKey>();
        }
        m_lastCondition = target->putAndInsertTagKey(tag, DcmTagKey(key.group, key.element), 0, OFTrue);
        break;
    }
    case FL: m_lastCondition = target->putAndInsertFloat32(tag, value.toFloat(), 0, OFTrue); break;
    case FD: m_lastCondition = target->putAndInsertFloat64(tag, value.toDouble(), 0, OFTrue); break;
    case SS: m_lastCondition = target->putAndInsertSint16(tag, Sint16(value.toInt()), 0, OFTrue); break;
    // The value is truncated to 16 bits, so 70000 is written as 4464.
    case US: m_lastCondition = target->putAndInsertUint16(tag, Uint16(value.toInt()), 0, OFTrue); break;
    case SL: m_lastCondition = target->putAndInsertSint32(tag, value.toInt(), 0, OFTrue); break;
    case UL: m_lastCondition = target->putAndInsertUint32(tag, value.toUInt(), 0, OFTrue); break;
    case OB: {
        const QByteArray bytes = value.toByteArray();
        m_lastCondition = target->putAndInsertUint8Array(tag, reinterpret_cast<const Uint8 *>(bytes.constData()),
                                                         static_cast<unsigned long>(bytes.size()), OFTrue);
        break;
    }
    // Five bytes, for example, give two words, copied in host byte order.
    case OW: {
        // Whole words only; an odd last byte is dropped.
        const QByteArray bytes = value.toByteArray();
        std::vector<Uint16> words(size_t(bytes.size() / 2));
        if (!words.empty())
            memcpy(words.data(), bytes.constData(), words.size() * sizeof(Uint16));
        m_lastCondition = target->putAndInsertUint16Array(tag, words.data(), static_cast<unsigned long>(words.size()),
                                                          OFTrue);
        break;
    }
    default: {
        QByteArray bytes;
        switch (vr) {
        case LO: case LT: case SH: case ST: case UC: case UT:
            // Text VRs go through the converter for the writer's character set; other string VRs
            // are written as Latin-1.
            bytes = m_converter.encode(value.toString(), nullptr);
            break;
        case PN:
            // The "=^" delimiters are the PN component group and component separators.
            bytes = m_converter.encode(value.toString(), "=^");
            break;
        case DS:
            // A float or double is formatted to at most 16 characters, while text or integers are
            // kept and only values over 16 characters are shortened.
            bytes = isNumber(value) ? decimalStringText(value.toDouble(), 16)
                                    : fitDecimalStrings(value.toString().toLatin1());
            break;
        default:
            bytes = value.toString().toLatin1();
            break;
        }
        m_lastCondition = target->putAndInsertString(tag, bytes.constData(), OFTrue);
        break;
    }
    }
    return m_lastCondition.good();
}

} // namespace Dicom
} // namespace Tessal
