#include "Dicom/Dcmtk/DcmtkDicomTagWriter.h"

#include "Dicom/DicomLog.h"
#include "Dicom/Tags/TagSequence.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvrsl.h>

#include <memory>
#include <vector>

namespace Tessal {
namespace Dicom {

namespace {

DcmEVR toDcmtk(Vr vr)
{
    static const DcmEVR table[] = {EVR_AE, EVR_AS, EVR_AT, EVR_CS, EVR_DA, EVR_DS, EVR_DT, EVR_FL, EVR_FD,
                                   EVR_IS, EVR_LO, EVR_LT, EVR_OB, EVR_OD, EVR_OF, EVR_OL, EVR_OV, EVR_OW,
                                   EVR_PN, EVR_SH, EVR_SL, EVR_SV, EVR_SQ, EVR_SS, EVR_ST, EVR_TM, EVR_UC,
                                   EVR_UI, EVR_UL, EVR_UR, EVR_US, EVR_UT, EVR_UV, EVR_UN};
    return vr >= 0 && vr <= UN ? table[vr] : EVR_UN;
}

// Dictionary VRs the writer trusts; context-dependent ones need an explicit VR.
Vr fromDictionary(DcmEVR evr)
{
    switch (evr) {
    case EVR_AE: return AE;
    case EVR_AS: return AS;
    case EVR_AT: return AT;
    case EVR_CS: return CS;
    case EVR_DA: return DA;
    case EVR_DS: return DS;
    case EVR_DT: return DT;
    case EVR_FL: return FL;
    case EVR_FD: return FD;
    case EVR_IS: return IS;
    case EVR_LO: return LO;
    case EVR_LT: return LT;
    case EVR_OB: return OB;
    case EVR_OD: return OD;
    case EVR_OF: return OF;
    case EVR_OL: return OL;
    case EVR_OW: return OW;
    case EVR_PN: return PN;
    case EVR_SH: return SH;
    case EVR_SL: return SL;
    case EVR_SQ: return SQ;
    case EVR_SS: return SS;
    case EVR_ST: return ST;
    case EVR_TM: return TM;
    case EVR_UC: return UC;
    case EVR_UI: return UI;
    case EVR_UL: return UL;
    case EVR_UR: return UR;
    case EVR_US: return US;
    case EVR_UT: return UT;
    default: return UN;
    }
}

template <typename T>
std::vector<T> listOf(const QVariantList &values)
{
    std::vector<T> result;
    result.reserve(size_t(values.size()));
    for (QVariant value : values)
        result.push_back(value.convert(qMetaTypeId<T>()) ? value.value<T>() : T(0));
    return result;
}

} // namespace

DcmtkDicomTagWriter::DcmtkDicomTagWriter(DcmItem *item, const QString &characterSet)
    : DicomTagWriter(characterSet)
    , m_item(item)
{
    QString term = characterSet;
    if (term == QLatin1String("default")) {
        const char *value = nullptr;
        term = item && item->findAndGetString(DCM_SpecificCharacterSet, value, OFFalse).good() && value
            ? QString::fromLatin1(value)
            : QString();
        m_characterSet = term;
    }
    if (!term.isEmpty())
        m_converter = DcmtkCharacterSetConverter(term, true);
}

DcmtkDicomTagWriter::DcmtkDicomTagWriter(DcmItem *item, const DcmtkCharacterSetConverter &converter)
    : DicomTagWriter(converter.characterSetTerm())
    , m_item(item)
    , m_converter(converter)
{
}

std::shared_ptr<DicomTagWriter> DcmtkDicomTagWriter::appendItem(const TagKey &sequenceKey)
{
    DcmSequenceOfItems *sequence = nullptr;
    if (!m_item || m_item->findAndGetSequence(DcmTagKey(sequenceKey.group, sequenceKey.element), sequence).bad()
        || !sequence)
        return nullptr;
    auto item = std::make_unique<DcmItem>();
    DcmItem *raw = item.get();
    const OFCondition status = sequence->append(raw);
    if (status.bad()) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("failed to add item #%1 into sequence: %2, error: %3")
                     .arg(sequence->card())
                     .arg(sequenceKey.toString(), QString::fromLocal8Bit(status.text())));
        return nullptr;
    }
    item.release(); // the sequence owns it now
    return std::make_shared<DcmtkDicomTagWriter>(raw, m_converter);
}

bool DcmtkDicomTagWriter::addSequence(const TagKey &sequenceKey)
{
    if (!m_item)
        return false;
    auto sequence = std::make_unique<DcmSequenceOfItems>(DcmTag(sequenceKey.group, sequenceKey.element));
    const OFCondition status = m_item->insert(sequence.get(), OFFalse, OFFalse);
    if (status.bad()) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("failed to add sequence: %1, error: %2")
                     .arg(sequenceKey.toString(), QString::fromLocal8Bit(status.text())));
        return false;
    }
    sequence.release(); // the item owns it now
    return true;
}

bool DcmtkDicomTagWriter::writeTag(const TagEntry &entry)
{
    return m_item && writeEntry(m_item, entry, false);
}

bool DcmtkDicomTagWriter::writeTags(const TagList &entries, bool ignoreUnknownVr)
{
    if (!m_item)
        return false;
    for (const TagEntry &entry : entries) {
        if (!writeEntry(m_item, entry, ignoreUnknownVr))
            return false;
    }
    return true;
}

bool DcmtkDicomTagWriter::writeString(const TagKey &key, const char *value)
{
    return m_item && m_item->putAndInsertString(DcmTag(key.group, key.element), value, OFTrue).good();
}

bool DcmtkDicomTagWriter::writeEntry(DcmItem *target, const TagEntry &entry, bool ignoreUnknownVr)
{
    Vr vr = entry.vr;
    if (vr == UN)
        vr = fromDictionary(DcmTag(entry.key.group, entry.key.element).getEVR());
    if (vr == UN) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("unknown vr of tag %1 = %2").arg(entry.key.toString(), entry.value.toString()));
        return ignoreUnknownVr;
    }
    DcmTag tag(entry.key.group, entry.key.element);
    tag.setVR(DcmVR(toDcmtk(vr)));
    OFCondition status = EC_Normal;

    if (vr == SQ) {
        const TagSequence sequence = entry.value.value<TagSequence>();
        if (!sequence.hasItems())
            return target->insertEmptyElement(tag, OFTrue).good();
        for (int i = 0; i < sequence.itemCount(); ++i) {
            auto item = std::make_unique<DcmItem>();
            bool written = true;
            for (const TagEntry &child : sequence.itemTags(i)) {
                if (!writeEntry(item.get(), child, ignoreUnknownVr)) {
                    written = false;
                    break;
                }
            }
            if (!written)
                continue;
            status = target->insertSequenceItem(tag, item.get(), -2);
            if (status.bad()) {
                logError(__FILE__, __LINE__,
                         QStringLiteral("Inserting sequence item failed: %1").arg(QString::fromLocal8Bit(status.text())));
                continue;
            }
            item.release(); // the sequence owns it now
        }
        return status.good();
    }

    if (entry.value.userType() == QMetaType::QVariantList) {
        const QVariantList values = entry.value.toList();
        const unsigned long count = static_cast<unsigned long>(values.size());
        switch (vr) {
        case FL:
        case OF: {
            const std::vector<float> data = listOf<float>(values);
            status = target->putAndInsertFloat32Array(tag, data.data(), count, OFTrue);
            break;
        }
        case FD:
        case OD: {
            const std::vector<double> data = listOf<double>(values);
            status = target->putAndInsertFloat64Array(tag, data.data(), count, OFTrue);
            break;
        }
        case SS: {
            const std::vector<short> data = listOf<short>(values);
            status = target->putAndInsertSint16Array(tag, data.data(), count, OFTrue);
            break;
        }
        case US: {
            const std::vector<ushort> data = listOf<ushort>(values);
            status = target->putAndInsertUint16Array(tag, data.data(), count, OFTrue);
            break;
        }
        case UL: {
            const std::vector<uint> data = listOf<uint>(values);
            status = target->putAndInsertUint32Array(tag, data.data(), count, OFTrue);
            break;
        }
        case SL: {
            const std::vector<int> data = listOf<int>(values);
            auto element = std::make_unique<DcmSignedLong>(tag);
            status = element->putSint32Array(data.data(), count);
            if (status.good())
                status = target->insert(element.get(), OFTrue);
            if (status.good())
                element.release();
            break;
        }
        case OV:
            status = EC_NotYetImplemented;
            break;
        default:
            status = EC_InternalError;
            break;
        }
        return status.good();
    }

    const QVariant &value = entry.value;
    switch (vr) {
    case AT: {
        const TagKey key = value.userType() == TagKey::metaTypeId() ? value.value<TagKey>() : TagKey();
        status = target->putAndInsertTagKey(tag, DcmTagKey(key.group, key.element), 0, OFTrue);
        break;
    }
    case FL: status = target->putAndInsertFloat32(tag, value.toFloat(), 0, OFTrue); break;
    case FD: status = target->putAndInsertFloat64(tag, value.toDouble(), 0, OFTrue); break;
    case SS: status = target->putAndInsertSint16(tag, Sint16(value.toInt()), 0, OFTrue); break;
    case US: status = target->putAndInsertUint16(tag, Uint16(value.toInt()), 0, OFTrue); break;
    case SL: status = target->putAndInsertSint32(tag, value.toInt(), 0, OFTrue); break;
    case UL: status = target->putAndInsertUint32(tag, value.toUInt(), 0, OFTrue); break;
    case OB: {
        const QByteArray bytes = value.toByteArray();
        status = target->putAndInsertUint8Array(tag, reinterpret_cast<const Uint8 *>(bytes.constData()),
                                                static_cast<unsigned long>(bytes.size()), OFTrue);
        break;
    }
    case OW: {
        const QByteArray bytes = value.toByteArray();
        status = target->putAndInsertUint16Array(tag, reinterpret_cast<const Uint16 *>(bytes.constData()),
                                                 static_cast<unsigned long>(bytes.size() / 2), OFTrue);
        break;
    }
    default: {
        QByteArray bytes;
        switch (vr) {
        case LO: case LT: case SH: case ST: case UC: case UT:
            bytes = m_converter.encode(value.toString(), nullptr);
            break;
        case PN:
            bytes = m_converter.encode(value.toString(), "=^");
            break;
        default:
            bytes = value.toString().toLatin1();
            break;
        }
        status = target->putAndInsertString(tag, bytes.constData(), OFTrue);
        break;
    }
    }
    return status.good() || (ignoreUnknownVr && status == EC_UnknownVR);
}

} // namespace Dicom
} // namespace Tessal
