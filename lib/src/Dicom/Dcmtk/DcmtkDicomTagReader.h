#pragma once

#include "Dicom/Dcmtk/DcmtkCharacterSetConverter.h"
#include "Dicom/DicomTagReader.h"

class DcmElement;
class DcmItem;
class DcmSequenceOfItems;

namespace Tessal {
namespace Dicom {

// A tag reader over one DCMTK dataset item. The item belongs to the dataset
// of whoever made the reader, which must outlive it.
class DcmtkDicomTagReader : public DicomTagReader
{
public:
    // characterSet "default": the item's own Specific Character Set, else
    // the fallback; any other non-empty term overrides the item's.
    DcmtkDicomTagReader(DcmItem *item, const QString &characterSet, const QString &fallback = QString());
    DcmtkDicomTagReader(DcmItem *item, const DcmtkCharacterSetConverter &converter);

    TagLookupResult findTag(const TagKey &key) const override;
    TagList readAllTags(MethodController *controller, const TagRecord &unread) const override;
    std::shared_ptr<DicomTagSequenceReader> sequenceReader(const TagKey &key) const override;
    unsigned itemCount(const TagKey &key) const override;
    std::shared_ptr<DicomTagReader> itemReader(const TagKey &key, unsigned index) const override;
    TagLookupResult find(const TagKey &key) const override;
    TagLookupResult findForFrame(const TagKey &key, int frame) const override;

private:
    struct ElementValue
    {
        QVariant value;
        Vr vr = UN;
        int32_t length = -1;
    };
    // What decides whether the first mapped value of a LUT descriptor is signed.
    struct LutContext
    {
        int pixelRepresentation = 0;
        float rescaleIntercept = 0;
    };

    LutContext lutContext() const;
    ElementValue readElement(DcmElement *element, MethodController *controller, const TagRecord &unread,
                             const LutContext &context) const;
    static TagLookupResult found(const ElementValue &read);
    QVariant readValue(DcmElement *element, Vr vr, int32_t length) const;
    ElementValue readSequence(DcmSequenceOfItems *sequence, int32_t length, MethodController *controller,
                              const TagRecord &unread, const LutContext &context) const;
    DcmSequenceOfItems *findSequence(const TagKey &key) const;
    TagLookupResult readFromMacro(DcmItem *frameItem, const TagKey &macro, const TagKey &key) const;

    DcmItem *m_item = nullptr;
    DcmtkCharacterSetConverter m_converter;
};

} // namespace Dicom
} // namespace Tessal
