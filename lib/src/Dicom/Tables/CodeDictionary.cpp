/*
 * Builds the program's code tables, one dictionary per coding scheme designator, and maps a scheme
 * plus a code value to a number shared across schemes. The tables are built once, on the first
 * call to codeDictionaries, and are not changed after that. codeDictionary hands out pointers into
 * that static hash. codeNumber tries the exact value and then the upper-cased value against one
 * scheme's dictionary.
 */
#include "Dicom/Tables/CodeDictionary.h"

namespace Tessal {
namespace Dicom {

// Fills three hashes from the same entries so that lookups work by value or by id. QHash::insert
// replaces on a duplicate key, so a later entry with a repeated code value or id overwrites the
// earlier one.
CodeDictionary::CodeDictionary(const QVector<Entry> &entries)
{
    for (const Entry &entry : entries) {
        m_idByValue.insert(entry.codeValue, entry.id);
        m_valueById.insert(entry.id, entry.codeValue);
        m_meaningById.insert(entry.id, entry.codeMeaning);
    }
}

namespace {

CodeDictionary dictionary(std::initializer_list<CodeDictionary::Entry> entries)
{
    return CodeDictionary(QVector<CodeDictionary::Entry>(entries));
}

QHash<QString, CodeDictionary> buildCodeDictionaries()
{
    QHash<QString, CodeDictionary> schemes;
    // Keys are matched exactly and case-sensitively, so "dcm" finds no dictionary.
    schemes.insert(QStringLiteral("DCM"), dictionary({{CodeUnspecified, "111176", "Unspecified"}}));
    // MDC and SCPECG give the same leads the same ids under different code values, for example
    // "2:1" and "5.6.3-9-1" both map to CodeLeadI. SCPECG alone has an entry for an unspecified
    // lead.
    schemes.insert(QStringLiteral("MDC"),
                   dictionary({{CodeLeadI, "2:1", "Lead I"},
                               {CodeLeadII, "2:2", "Lead II"},
                               {CodeLeadIII, "2:61", "Lead III"},
                               {CodeLeadAvr, "2:62", "aVR"},
                               {CodeLeadAvl, "2:63", "aVL"},
                               {CodeLeadAvf, "2:64", "aVF"},
                               {CodeLeadV1, "2:3", "Lead V1"},
                               {CodeLeadV2, "2:4", "Lead V2"},
                               {CodeLeadV3, "2:5", "Lead V3"},
                               {CodeLeadV4, "2:6", "Lead V4"},
                               {CodeLeadV5, "2:7", "Lead V5"},
                               {CodeLeadV6, "2:8", "Lead V6"}}));
    schemes.insert(QStringLiteral("SCPECG"),
                   dictionary({{CodeUnspecifiedLead, "5.6.3-9-0", "Unspecified Lead"},
                               {CodeLeadI, "5.6.3-9-1", "Lead I"},
                               {CodeLeadII, "5.6.3-9-2", "Lead II"},
                               {CodeLeadIII, "5.6.3-9-61", "Lead III"},
                               {CodeLeadAvr, "5.6.3-9-62", "aVR"},
                               {CodeLeadAvl, "5.6.3-9-63", "aVL"},
                               {CodeLeadAvf, "5.6.3-9-64", "aVF"},
                               {CodeLeadV1, "5.6.3-9-3", "Lead V1"},
                               {CodeLeadV2, "5.6.3-9-4", "Lead V2"},
                               {CodeLeadV3, "5.6.3-9-5", "Lead V3"},
                               {CodeLeadV4, "5.6.3-9-6", "Lead V4"},
                               {CodeLeadV5, "5.6.3-9-7", "Lead V5"},
                               {CodeLeadV6, "5.6.3-9-8", "Lead V6"}}));
    schemes.insert(QStringLiteral("SRT"),
                   dictionary({{CodeTissue, "T-D0050", "Tissue"},
                               {CodeAnatomicalStructure, "T-D000A", "Anatomical Structure"},
                               {CodePhysicalObject, "A-00004", "Physical Object"},
                               {CodeMorphologicallyAlteredStructure, "M-01000", "Morphologically Altered Structure"},
                               {CodeNodule, "M-03010", "Nodule"}}));
    schemes.insert(QStringLiteral("UCUM"),
                   dictionary({{CodeMillivolt, "mV", "millivolt"}, {CodeMicrovolt, "uV", "microvolt"}}));
    return schemes;
}

// Built on first use, also when that use comes from another static
// initialiser, and read-only afterwards.
const QHash<QString, CodeDictionary> &codeDictionaries()
{
    static const QHash<QString, CodeDictionary> dictionaries = buildCodeDictionaries();
    return dictionaries;
}

} // namespace

// The pointer refers into the function-local static hash, which is never modified, so it stays
// valid until program exit. The result is nullptr for an unknown scheme.
const CodeDictionary *codeDictionary(const QString &codingSchemeDesignator)
{
    const QHash<QString, CodeDictionary> &dictionaries = codeDictionaries();
    const auto it = dictionaries.constFind(codingSchemeDesignator);
    return it == dictionaries.constEnd() ? nullptr : &it.value();
}

// With scheme "SRT" and value "t-d0050", the exact lookup misses and the upper-case "T-D0050"
// finds CodeTissue. With "UCUM" and "uv", both "uv" and "UV" miss and the result is 0, so
// mixed-case values such as "mV" match only exactly.
int codeNumber(const QString &codingSchemeDesignator, const QString &codeValue)
{
    const CodeDictionary *dictionary = codeDictionary(codingSchemeDesignator);
    // An unknown scheme and an empty dictionary both give 0, the same as CodeNotFound.
    if (!dictionary || dictionary->isEmpty())
        return 0;
    const int id = dictionary->id(codeValue);
    return id != 0 ? id : dictionary->id(codeValue.toUpper());
}

} // namespace Dicom
} // namespace Tessal
