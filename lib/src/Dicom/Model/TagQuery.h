/*
 * Declares a study query built from text, date and list conditions. Each condition is stored by
 * its field number in a hash owned by the query. Fields and modes are kept as plain ints taken
 * from the enums below.
 */
#pragma once

#include <QDate>
#include <QHash>
#include <QMultiHash>
#include <QString>
#include <QStringList>

namespace Tessal {
namespace Dicom {

class Study;

// A study search: text, date and list conditions. The list conditions are
// for the query's users; matching a study uses texts and dates only.
class TagQuery
{
public:
    // Text and date field numbers both start at 0 and overlap, so the hash holding a condition is
    // what tells its kind.
    enum TextField { StudyUidField = 0, PatientNameField = 1, PatientIdField = 2, DescriptionField = 3,
                     AccessionNumberField = 4 };
    enum DateField { BirthDateField = 0, StudyDateField = 1, StudyDateTimeField = 2 };
    enum TextMode { Equal = 0, StartsWith = 1, Contains = 2, EndsWith = 3, Wildcard = 4 };
    enum DateMode { Same = 0, Before = 1, NotAfter = 2, After = 3, NotBefore = 4 };
    enum ListField { ModalitiesField = 0, BodyPartsField = 1 };
    enum ListMode { ListEquals = 0, ContainsAny = 1, ContainsAll = 2 };

    struct TextCondition
    {
        // This is a TextField value; an unknown number makes matches test an empty string.
        int field = 0;
        int mode = 0;
        QString text;
        // Matching is case-insensitive unless this is set.
        bool caseSensitive = false;

        bool matches(const QString &value) const;
    };

    struct DateCondition
    {
        int field = 0;
        int mode = 0;
        QDate date;

        bool matches(const QDate &value) const;
    };

    struct ListCondition
    {
        int field = 0;
        int mode = 0;
        QStringList values;

        bool matches(const QStringList &list) const;
    };

    void addTextCondition(int field, const QString &text, int mode, bool caseSensitive);
    void addDateCondition(int field, const QDate &date, int mode);
    void addListCondition(int field, const QStringList &values, int mode);

    // The getters return copies of the hashes.
    QHash<int, TextCondition> textConditions() const { return m_textConditions; }
    QMultiHash<int, DateCondition> dateConditions() const { return m_dateConditions; }
    QHash<int, ListCondition> listConditions() const { return m_listConditions; }

    bool matches(const Study &study) const;

private:
    QHash<int, TextCondition> m_textConditions;
    // Unlike the other two, this is a multi-hash, so several date conditions can share one field.
    QMultiHash<int, DateCondition> m_dateConditions;
    QHash<int, ListCondition> m_listConditions;
};

} // namespace Dicom
} // namespace Tessal
