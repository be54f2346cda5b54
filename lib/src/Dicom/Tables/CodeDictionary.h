#pragma once

#include <QHash>
#include <QString>
#include <QVector>

namespace Tessal {
namespace Dicom {

// One numbering for the coded concepts of every scheme, so that the same
// lead has the same number in both ECG schemes. 0 means "not found".
enum CodeId : int {
    CodeNotFound = 0,
    CodeTissue = 1,
    CodeAnatomicalStructure = 2,
    CodePhysicalObject = 3,
    CodeMorphologicallyAlteredStructure = 4,
    CodeUnspecified = 5,
    CodeNodule = 6,
    CodeUnspecifiedLead = 7,
    CodeLeadI = 8,
    CodeLeadII,
    CodeLeadIII,
    CodeLeadAvr,
    CodeLeadAvl,
    CodeLeadAvf,
    CodeLeadV1,
    CodeLeadV2,
    CodeLeadV3,
    CodeLeadV4,
    CodeLeadV5,
    CodeLeadV6,
    CodeMillivolt = 20,
    CodeMicrovolt = 21,
};

class CodeDictionary
{
public:
    struct Entry
    {
        int id;
        QString codeValue;
        QString codeMeaning;
    };

    CodeDictionary() = default;
    explicit CodeDictionary(const QVector<Entry> &entries);

    bool isEmpty() const { return m_idByValue.isEmpty(); }
    int id(const QString &codeValue) const { return m_idByValue.value(codeValue, 0); }
    QString codeValue(int id) const { return m_valueById.value(id); }
    QString codeMeaning(int id) const { return m_meaningById.value(id); }

private:
    QHash<QString, int> m_idByValue;
    QHash<int, QString> m_valueById;
    QHash<int, QString> m_meaningById;
};

// The program's number of a coded concept: the scheme's dictionary by
// Coding Scheme Designator (exactly), then the code value exactly, then in
// upper case. 0 when the concept is unknown.
int codeNumber(const QString &codingSchemeDesignator, const QString &codeValue);
inline int findCodeId(const QString &codingSchemeDesignator, const QString &codeValue)
{
    return codeNumber(codingSchemeDesignator, codeValue);
}
const CodeDictionary *codeDictionary(const QString &codingSchemeDesignator);

} // namespace Dicom
} // namespace Tessal
