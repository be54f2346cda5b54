/*
 * Turns the elements of one DCMTK item into tag values. Numbers become QVariant scalars or lists,
 * text is decoded through a character set converter, other-typed values become raw bytes, and
 * sequences become nested tag maps built by recursion between readElement and readSequence. Key
 * lookups go through find, while findForFrame first checks the per-frame and shared functional
 * group macros and only then the top level. LUT descriptor tags take a separate path that needs
 * the pixel representation and rescale intercept, which lutContext gathers from the same item.
 * Sequence and item readers reuse this reader's converter, so nested text decodes the same way.
 */
#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"

#include "Dicom/Dcmtk/DcmtkDicomTagSequenceReader.h"
#include "Dicom/Dcmtk/DcmtkVr.h"
#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"
#include "Dicom/DicomLog.h"
#include "Dicom/Tags/TagSequence.h"
#include "Threading/MethodController.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

namespace Tessal {
namespace Dicom {

namespace {

TagKey keyOf(const DcmTagKey &tag)
{
    return TagKey(tag.getGroup(), tag.getElement());
}

int32_t lengthOf(DcmObject *object)
{
    // Gives the value length as implicit little endian would encode it with undefined sequence
    // lengths, whatever the file's transfer syntax is.
    return int32_t(object->getLength(EXS_LittleEndianImplicit, EET_UndefinedLength));
}

// Reads each value of a numeric element with the given DcmElement getter and wraps it as Out. A VM
// of 0 or 1 yields a single scalar, or a null QVariant on failure; that failure is logged only
// when the element has a nonzero length, so empty elements fail quietly. A larger VM yields a list
// in which each value that fails to read becomes a null entry.
template <typename T, typename Out, typename Getter>
QVariant readNumbers(DcmElement *element, int32_t length, Getter getter)
{
    const unsigned long count = element->getVM();
    const auto readAt = [&](unsigned long position, bool *ok) {
        T value{};
        *ok = (element->*getter)(value, position).good();
        return value;
    };
    if (count <= 1) {
        bool ok = false;
        const T value = readAt(0, &ok);
        if (!ok) {
            if (length != 0)
                logError(__FILE__, __LINE__,
                         QStringLiteral("failed to read tag %1 value").arg(keyOf(element->getTag()).toString()));
            return QVariant();
        }
        return QVariant::fromValue(Out(value));
    }
    QVariantList values;
    // Capping the reservation at 2^20 entries keeps a huge VM from allocating everything up front;
    // the list still grows to the full count.
    values.reserve(int(qMin<unsigned long>(count, 1u << 20)));
    for (unsigned long i = 0; i < count; ++i) {
        bool ok = false;
        const T value = readAt(i, &ok);
        if (!ok) {
            logError(__FILE__, __LINE__,
                     QStringLiteral("failed to read tag %1 value #%2").arg(keyOf(element->getTag()).toString()).arg(i));
            values.append(QVariant());
        } else {
            values.append(QVariant::fromValue(Out(value)));
        }
    }
    return values;
}

// Takes the toolkit's array pointer and copies length bytes into a QByteArray, where length is the
// byte length rather than the element count. A null array or a non-positive length gives a null
// QVariant without logging.
template <typename T, typename Getter>
QVariant readArray(DcmElement *element, int32_t length, Getter getter)
{
    T *array = nullptr;
    const OFCondition status = (element->*getter)(array);
    if (status.bad()) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("failed to read tag %1 array value, error: %2")
                     .arg(keyOf(element->getTag()).toString(), QString::fromLocal8Bit(status.text())));
        return QVariant();
    }
    if (!array || length <= 0)
        return QVariant();
    return QByteArray(reinterpret_cast<const char *>(array), length);
}

// Matches the Red, Green and Blue Palette Color LUT Descriptors (0028,1101)-(0028,1103) and the
// LUT Descriptor (0028,3002).
bool isLutDescriptor(const TagKey &key)
{
    return key.group == 0x0028
        && (key.element == 0x1101 || key.element == 0x1102 || key.element == 0x1103 || key.element == 0x3002);
}

// Descriptor values are 16-bit words whatever VR the toolkit settled on.
QVariant readLutDescriptor(DcmElement *element, bool signedFirstValue)
{
    // An element with no values or no bytes gives a null QVariant rather than an empty list.
    const unsigned long count = element->getVM();
    if (count == 0 || element->getLength() == 0)
        return QVariant();
    QVariantList values;
    // Each value is kept as a 16-bit word, so an SS read and a US read give the same bits. Only
    // index 1 is made signed when asked. For example, word 0xFFFF becomes -1 at index 1 but 65535
    // at index 0 or 2.
    for (unsigned long i = 0; i < count; ++i) {
        quint16 word = 0;
        bool ok = false;
        if (element->ident() == EVR_SS) {
            Sint16 value = 0;
            ok = element->getSint16(value, i).good();
            word = quint16(value);
        } else {
            Uint16 value = 0;
            ok = element->getUint16(value, i).good();
            word = value;
        }
        if (!ok) {
            logError(__FILE__, __LINE__,
                     QStringLiteral("failed to read tag %1 value #%2").arg(keyOf(element->getTag()).toString()).arg(i));
            values.append(QVariant());
        } else if (i == 1 && signedFirstValue) {
            values.append(int(qint16(word)));
        } else {
            values.append(int(word));
        }
    }
    // A single-value descriptor collapses to a scalar, the same shape readNumbers returns.
    if (values.size() == 1)
        return values.first();
    return values;
}

} // namespace

// Picks the decoder in this order: the given set unless it is the literal "default", then the
// item's own Specific Character Set, then the fallback. An empty characterSet returns at once and
// keeps the default converter, skipping both the item's term and the fallback.
DcmtkDicomTagReader::DcmtkDicomTagReader(DcmItem *item, const QString &characterSet, const QString &fallback)
    : m_item(item)
{
    if (characterSet.isEmpty())
        return;
    if (characterSet != QLatin1String("default"))
        m_converter = DcmtkCharacterSetConverter(characterSet);
    if (!m_converter.canDecode() && m_item) {
        OFString term;
        if (m_item->findAndGetOFStringArray(DCM_SpecificCharacterSet, term, OFFalse).good())
            m_converter = DcmtkCharacterSetConverter(QString::fromLatin1(term.c_str()));
    }
    if (!m_converter.canDecode() && !fallback.isEmpty())
        m_converter = DcmtkCharacterSetConverter(fallback);
}

// Reuses a ready converter without looking at the item's Specific Character Set.
DcmtkDicomTagReader::DcmtkDicomTagReader(DcmItem *item, const DcmtkCharacterSetConverter &converter)
    : m_item(item)
    , m_converter(converter)
{
}

TagLookupResult DcmtkDicomTagReader::findTag(const TagKey &key) const
{
    return find(key);
}

// Searches only this item's own level, not nested sequences. LUT descriptors get this item's pixel
// context; every other key gets an empty context.
TagLookupResult DcmtkDicomTagReader::find(const TagKey &key) const
{
    DcmElement *element = nullptr;
    if (!m_item || m_item->findAndGetElement(DcmTagKey(key.group, key.element), element, OFFalse).bad() || !element)
        return TagLookupResult();
    return found(readElement(element, nullptr, TagRecord(), isLutDescriptor(key) ? lutContext() : LutContext()));
}

// Reads Pixel Representation (0028,0103) and Rescale Intercept (0028,1052) from this item through
// a reader with a default converter. A representation that comes back as a string is parsed in
// base 10, and an unparsable value counts as 0. Neither key is a LUT descriptor, so the plain
// reader's find never calls lutContext again.
DcmtkDicomTagReader::LutContext DcmtkDicomTagReader::lutContext() const
{
    LutContext context;
    if (!m_item)
        return context;
    const DcmtkDicomTagReader plain(m_item, DcmtkCharacterSetConverter());
    const TagLookupResult representation = plain.find(TagKey(0x0028, 0x0103));
    if (representation.found && !representation.value.isNull()) {
        bool ok = false;
        const int value = representation.value.userType() == QMetaType::QString
            ? representation.value.toString().toInt(&ok, 10)
            : representation.value.toInt(&ok);
        context.pixelRepresentation = ok ? value : 0;
    }
    context.rescaleIntercept = plain.floatValue(TagKey(0x0028, 0x1052), 0.0f);
    return context;
}

// Returns null when the key is absent or the toolkit cannot return it as a sequence.
std::shared_ptr<DicomTagSequenceReader> DcmtkDicomTagReader::sequenceReader(const TagKey &key) const
{
    DcmSequenceOfItems *sequence = findSequence(key);
    if (!sequence)
        return nullptr;
    return std::make_shared<DcmtkDicomTagSequenceReader>(sequence, m_converter);
}

// Reads every top-level element in order, using one LUT context computed up front. A stop request
// throws away the partial list and returns an empty one. Null elements are logged and skipped, so
// the result can hold fewer entries than card(). Keys listed in unread keep their VR and length
// but carry the unread marker instead of a value.
TagList DcmtkDicomTagReader::readAllTags(MethodController *controller, const TagRecord &unread) const
{
    TagList tags;
    if (!m_item)
        return tags;
    const LutContext context = lutContext();
    const unsigned long count = m_item->card();
    tags.reserve(int(count));
    for (unsigned long i = 0; i < count; ++i) {
        if (MethodController::isStopped(controller))
            return TagList();
        DcmElement *element = m_item->getElement(i);
        if (!element) {
            logError(__FILE__, __LINE__, QStringLiteral("no dicom item element #%1/%2").arg(i + 1).arg(count));
            continue;
        }
        const ElementValue read = readElement(element, controller, unread, context);
        tags.append(TagEntry(keyOf(element->getTag()), read.value, read.vr, read.length));
    }
    return tags;
}

// Looks up key in the first item of the macro sequence inside one functional group item. The value
// is read through a reader over frameItem, so LUT descriptors take their pixel context from that
// functional group item rather than from this reader's item.
TagLookupResult DcmtkDicomTagReader::readFromMacro(DcmItem *frameItem, const TagKey &macro, const TagKey &key) const
{
    DcmSequenceOfItems *sequence = nullptr;
    if (!frameItem || frameItem->findAndGetSequence(DcmTagKey(macro.group, macro.element), sequence, OFFalse).bad()
        || !sequence || sequence->card() == 0)
        return TagLookupResult();
    DcmElement *element = nullptr;
    if (sequence->getItem(0)->findAndGetElement(DcmTagKey(key.group, key.element), element, OFFalse).bad() || !element)
        return TagLookupResult();
    const DcmtkDicomTagReader frame(frameItem, m_converter);
    return found(frame.readElement(element, nullptr, TagRecord(), isLutDescriptor(key) ? frame.lutContext() : LutContext()));
}

TagLookupResult DcmtkDicomTagReader::found(const ElementValue &read)
{
    TagLookupResult result;
    result.found = true;
    result.value = read.value;
    result.vr = read.vr;
    result.length = read.length;
    return result;
}

// Keys with no functional group macros fall back to a plain find. Otherwise the search tries the
// Per-Frame Functional Groups Sequence (5200,9230), then the Shared one (5200,9229), then the top
// level. A negative frame asks for a value common to all frames: a macro qualifies only if every
// frame item holds the key with equal value, VR and length. With three frames giving 1, 1 and 2,
// that macro fails and the next macro or the shared group is tried.
TagLookupResult DcmtkDicomTagReader::findForFrame(const TagKey &key, int frame) const
{
    if (!m_item)
        return TagLookupResult();
    const QVector<TagKey> macros = functionalGroupMacrosOf(key);
    if (macros.isEmpty())
        return find(key);
    DcmSequenceOfItems *perFrame = findSequence(TagKey(0x5200, 0x9230));
    // A frame index past the last item skips the per-frame groups, and the search falls through to
    // the shared groups.
    if (perFrame && (frame < 0 || unsigned(frame) < perFrame->card()) && perFrame->card() > 0) {
        const unsigned first = frame < 0 ? 0 : unsigned(frame);
        const unsigned last = frame < 0 ? unsigned(perFrame->card()) - 1 : unsigned(frame);
        for (const TagKey &macro : macros) {
            TagLookupResult common;
            bool same = true;
            for (unsigned i = first; i <= last && same; ++i) {
                const TagLookupResult value = readFromMacro(perFrame->getItem(i), macro, key);
                // The first frame's value seeds common; each later frame must match it exactly,
                // and one missing value ends the scan for that macro.
                if (!value.found || (i > first && !(value.value == common.value && value.vr == common.vr
                                                    && value.length == common.length)))
                    same = false;
                else
                    common = value;
            }
            if (same)
                return common;
        }
    }
    DcmSequenceOfItems *shared = findSequence(TagKey(0x5200, 0x9229));
    // Only the first shared item is consulted, and macros are tried in the order
    // functionalGroupMacrosOf returns them.
    if (shared && shared->card() > 0) {
        for (const TagKey &macro : macros) {
            const TagLookupResult value = readFromMacro(shared->getItem(0), macro, key);
            if (value.found)
                return value;
        }
    }
    return find(key);
}

unsigned DcmtkDicomTagReader::itemCount(const TagKey &key) const
{
    DcmSequenceOfItems *sequence = findSequence(key);
    return sequence ? unsigned(sequence->card()) : 0;
}

// An index past the end still yields a reader, but over a null item, so every lookup through it
// fails. A missing sequence yields null instead.
std::shared_ptr<DicomTagReader> DcmtkDicomTagReader::itemReader(const TagKey &key, unsigned index) const
{
    DcmSequenceOfItems *sequence = findSequence(key);
    if (!sequence)
        return nullptr;
    DcmItem *item = index < sequence->card() ? sequence->getItem(index) : nullptr;
    return std::make_shared<DcmtkDicomTagReader>(item, m_converter);
}

// The pointer stays owned by the item. The search does not descend into nested items and makes no
// copy.
DcmSequenceOfItems *DcmtkDicomTagReader::findSequence(const TagKey &key) const
{
    DcmSequenceOfItems *sequence = nullptr;
    if (!m_item
        || m_item->findAndGetSequence(DcmTagKey(key.group, key.element), sequence, OFFalse, OFFalse).bad())
        return nullptr;
    return sequence;
}

// Sequences recurse through readSequence unless their key is in unread. Those sequences fall
// through and get the unread marker like any other tag.
DcmtkDicomTagReader::ElementValue DcmtkDicomTagReader::readElement(DcmElement *element, MethodController *controller,
                                                                   const TagRecord &unread,
                                                                   const LutContext &context) const
{
    const TagKey key = keyOf(element->getTag());
    const int32_t length = lengthOf(element);
    if (element->ident() == EVR_SQ || element->getVR() == EVR_SQ) {
        if (!unread.contains(key))
            return readSequence(static_cast<DcmSequenceOfItems *>(static_cast<DcmObject *>(element)), length,
                                controller, unread, context);
    }
    // Read as implicit VR, the toolkit picks US or SS for these from the
    // pixel representation; the first and last values are unsigned anyway.
    const DcmEVR evr = DcmEVR(element->ident());
    // A descriptor's second value is read as signed when the pixel representation is 1 or the
    // rescale intercept is negative. The descriptor is reported as US whatever VR the element
    // carries.
    if (isLutDescriptor(key) && !unread.contains(key) && (evr == EVR_xs || evr == EVR_US || evr == EVR_SS))
        return ElementValue{readLutDescriptor(element, context.pixelRepresentation == 1 || context.rescaleIntercept < 0),
                            US, length};
    bool known = false;
    // An unmapped VR is logged and treated as UN from here on, both in the returned entry and in
    // readValue's dispatch.
    Vr vr = vrFromDcmtk(element->getVR(), &known);
    if (!known) {
        logError(__FILE__, __LINE__, QStringLiteral("unknown VR for tag %1").arg(key.toString()));
        vr = UN;
    }
    if (unread.contains(key))
        return ElementValue{UnreadTagValue::variant(), vr, length};
    return ElementValue{readValue(element, vr, length), vr, length};
}

// Dispatches on the value type of vr. Numeric types become scalars or lists through readNumbers,
// other-typed values become raw bytes through readArray, text becomes decoded strings, and every
// remaining type falls to a raw copy of the element bytes.
QVariant DcmtkDicomTagReader::readValue(DcmElement *element, Vr vr, int32_t length) const
{
    switch (valueTypeOfVr(vr)) {
    case TagValueType::Int16:
        return readNumbers<Sint16, int>(element, length, &DcmElement::getSint16);
    case TagValueType::UInt16:
        return readNumbers<Uint16, int>(element, length, &DcmElement::getUint16);
    case TagValueType::Int32:
        return readNumbers<Sint32, int>(element, length, &DcmElement::getSint32);
    case TagValueType::UInt32:
        return readNumbers<Uint32, uint>(element, length, &DcmElement::getUint32);
    case TagValueType::Int64:
        return readNumbers<Sint64, qlonglong>(element, length, &DcmElement::getSint64);
    case TagValueType::UInt64:
        return readNumbers<Uint64, qulonglong>(element, length, &DcmElement::getUint64);
    case TagValueType::Float32:
        return readNumbers<Float32, float>(element, length, &DcmElement::getFloat32);
    case TagValueType::Float64:
        return readNumbers<Float64, double>(element, length, &DcmElement::getFloat64);
    case TagValueType::OtherByte:
        return readArray<Uint8>(element, length, &DcmElement::getUint8Array);
    case TagValueType::OtherWord:
        return readArray<Uint16>(element, length, &DcmElement::getUint16Array);
    case TagValueType::OtherLong:
        return readArray<Uint32>(element, length, &DcmElement::getUint32Array);
    case TagValueType::OtherVeryLong:
        return readArray<Uint64>(element, length, &DcmElement::getUint64Array);
    case TagValueType::OtherFloat:
        return readArray<Float32>(element, length, &DcmElement::getFloat32Array);
    case TagValueType::OtherDouble:
        return readArray<Float64>(element, length, &DcmElement::getFloat64Array);
    case TagValueType::AsciiText:
    case TagValueType::CharsetText:
    case TagValueType::PersonName: {
        char *text = nullptr;
        if (element->getString(text).bad()) {
            if (length != 0)
                logError(__FILE__, __LINE__,
                         QStringLiteral("failed to read tag %1 string value").arg(keyOf(element->getTag()).toString()));
            return QVariant();
        }
        if (!text)
            return QVariant();
        // AsciiText values are taken as Latin-1 without the converter. PersonName hands the
        // converter the "=^" person-name delimiters along with the text.
        if (valueTypeOfVr(vr) == TagValueType::AsciiText)
            return QString::fromLatin1(text);
        return m_converter.decode(text, valueTypeOfVr(vr) == TagValueType::PersonName ? "=^" : nullptr);
    }
    case TagValueType::AttributeTag: {
        DcmTagKey tag;
        if (element->getTagVal(tag, 0).bad()) {
            logError(__FILE__, __LINE__,
                     QStringLiteral("failed to read tag %1 value").arg(keyOf(element->getTag()).toString()));
            return QVariant();
        }
        return QVariant::fromValue(keyOf(tag));
    }
    // readElement sends SQ elements to readSequence, so reaching this case is logged as an
    // internal error.
    case TagValueType::Sequence:
        logError(__FILE__, __LINE__, QStringLiteral("internal error: invalid function call"));
        return QVariant();
    case TagValueType::Unknown:
    // Raw fallback: a value not yet in memory is loaded first, then length bytes are copied in
    // local byte order. If the load does not take, the result is a null QVariant.
    default: {
        if (length <= 0)
            return QVariant();
        if (!element->valueLoaded())
            element->loadAllDataIntoMemory();
        if (!element->valueLoaded())
            return QVariant();
        QByteArray bytes(length, Qt::Uninitialized);
        if (element->getPartialValue(bytes.data(), 0, Uint32(length), nullptr, gLocalByteOrder).bad()) {
            logError(__FILE__, __LINE__,
                     QStringLiteral("failed to read tag %1 value").arg(keyOf(element->getTag()).toString()));
            return QVariant();
        }
        return bytes;
    }
    }
}

// Builds one TagMap per item by reading each element through readElement, so nested sequences
// recurse with the same unread set and LUT context. A stop request abandons the whole sequence and
// returns a null value with VR UN and length -1 rather than a partial result.
DcmtkDicomTagReader::ElementValue DcmtkDicomTagReader::readSequence(DcmSequenceOfItems *sequence, int32_t length,
                                                                    MethodController *controller,
                                                                    const TagRecord &unread,
                                                                    const LutContext &context) const
{
    TagSequence result;
    for (DcmObject *object = sequence->nextInContainer(nullptr); object; object = sequence->nextInContainer(object)) {
        // The children of a DcmSequenceOfItems are items, which makes this static_cast valid.
        DcmItem *item = static_cast<DcmItem *>(object);
        TagMap map;
        for (unsigned long j = 0; j < item->card(); ++j) {
            if (MethodController::isStopped(controller))
                return ElementValue{QVariant(), UN, -1};
            DcmElement *element = item->getElement(j);
            if (!element)
                continue;
            const ElementValue read = readElement(element, controller, unread, context);
            map.insert(keyOf(element->getTag()), TagValue(read.value, read.vr, read.length));
        }
        result.addItem(map);
    }
    return ElementValue{result.toVariant(), SQ, length};
}

} // namespace Dicom
} // namespace Tessal
