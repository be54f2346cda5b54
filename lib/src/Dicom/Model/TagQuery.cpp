/*
 * Evaluates a study search. The add methods store conditions per field. matches reads the study's
 * UID, patient info and study info once, picks the value each condition's field names, and
 * requires every text and date condition to match. Each nested matches method compares one value
 * according to its mode, and an unknown mode never matches.
 */
#include "Dicom/Model/TagQuery.h"

#include "Dicom/Model/DicomStudy.h"
#include "Dicom/Tags/DateTimeText.h"

#include <QRegularExpression>

namespace Tessal {
namespace Dicom {

bool TagQuery::TextCondition::matches(const QString &value) const
{
    // Case-insensitive matching lowercases both sides, including before the wildcard pattern is
    // built, so sm*th can match Smith.
    const QString v = caseSensitive ? value : value.toLower();
    const QString t = caseSensitive ? text : text.toLower();
    switch (mode) {
    case Equal:
        return v == t;
    case StartsWith:
        return v.startsWith(t);
    case Contains:
        return v.contains(t);
    case EndsWith:
        return v.endsWith(t);
    case Wildcard:
        return QRegularExpression(QRegularExpression::wildcardToRegularExpression(t)).match(v).hasMatch();
    default:
        return false;
    }
}

bool TagQuery::DateCondition::matches(const QDate &value) const
{
    // An unparsed or missing date never matches, whatever the mode.
    if (!value.isValid())
        return false;
    switch (mode) {
    case Same:
        return value == date;
    case Before:
        return value < date;
    case NotAfter:
        return value <= date;
    case After:
        return value > date;
    case NotBefore:
        return value >= date;
    default:
        return false;
    }
}

bool TagQuery::ListCondition::matches(const QStringList &list) const
{
    switch (mode) {
    case ListEquals:
        // ListEquals is order-sensitive. An empty values list makes ContainsAny false and
        // ContainsAll true.
        return list == values;
    case ContainsAny:
        for (const QString &value : values) {
            if (list.contains(value))
                return true;
        }
        return false;
    case ContainsAll:
        for (const QString &value : values) {
            if (!list.contains(value))
                return false;
        }
        return true;
    default:
        return false;
    }
}

void TagQuery::addTextCondition(int field, const QString &text, int mode, bool caseSensitive)
{
    // insert replaces any earlier condition on the same field, so each text field holds one
    // condition.
    m_textConditions.insert(field, TextCondition{field, mode, text, caseSensitive});
}

void TagQuery::addDateCondition(int field, const QDate &date, int mode)
{
    // Date conditions go into a multi-hash, so two conditions on one field, such as NotBefore and
    // NotAfter, both apply and together form a range.
    m_dateConditions.insert(field, DateCondition{field, mode, date});
}

void TagQuery::addListCondition(int field, const QStringList &values, int mode)
{
    m_listConditions.insert(field, ListCondition{field, mode, values});
}

bool TagQuery::matches(const Study &study) const
{
    const QString studyUid = study.uid();
    const PatientInfo patient = study.patientInfo();
    const StudyInfo info = study.studyInfo();
    for (const TextCondition &condition : m_textConditions) {
        QString value;
        switch (condition.field) {
        case StudyUidField: value = studyUid; break;
        case PatientNameField: value = patient.name; break;
        case PatientIdField: value = patient.patientId; break;
        case DescriptionField: value = info.description; break;
        case AccessionNumberField: value = info.accessionNumber; break;
        // A field number with no case here leaves the value empty, and the condition is then
        // tested against an empty string.
        default: break;
        }
        if (!condition.matches(value))
            return false;
    }
    for (const DateCondition &condition : m_dateConditions) {
        QDate value;
        switch (condition.field) {
        case BirthDateField: value = parseDate(patient.birthDate); break;
        case StudyDateField: value = parseDate(info.date); break;
        case StudyDateTimeField: value = study.dateTime().date(); break;
        default: break;
        }
        if (!condition.matches(value))
            return false;
    }
    return true;
}

} // namespace Dicom
} // namespace Tessal
