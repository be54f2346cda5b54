/*
 * Keeps a process-wide default text filter policy behind a mutex, reads and writes policies as
 * JSON, and turns a typed search text into a TagQuery text condition. addTextFilter takes the
 * given policy or a copy of the default. It derives the match mode from the policy's mode and adds
 * star wildcards to the pattern when wildcards are on.
 */
#include "Query/TextFilterPolicy.h"

#include "Dicom/Model/TagQuery.h"
#include "Log/Log.h"

#include <mutex>

namespace Nimbra {

namespace {

const QString modeKey = QStringLiteral("text_pattern_mode");
const QString wildcardsKey = QStringLiteral("wildcards");
const QString caseSensitiveKey = QStringLiteral("case_sensitive");

std::mutex defaultMutex;
TextFilterPolicy defaultValue;

} // namespace

TextFilterPolicy TextFilterPolicy::defaultPolicy()
{
    std::lock_guard<std::mutex> lock(defaultMutex);
    // Returns a copy, so a later setDefault does not change a policy a caller already holds.
    return defaultValue;
}

void TextFilterPolicy::setDefault(const TextFilterPolicy &policy)
{
    std::lock_guard<std::mutex> lock(defaultMutex);
    defaultValue = policy;
}

void TextFilterPolicy::apply(const QJsonObject &object)
{
    if (object.contains(modeKey)) {
        const QString text = object.value(modeKey).toString();
        // Both "starts_with" and "starts with" are read, and toJson writes the spaced form. An
        // unknown text is logged and leaves the mode unchanged.
        if (text == QLatin1String("equal"))
            mode = Equal;
        else if (text == QLatin1String("starts_with") || text == QLatin1String("starts with"))
            mode = StartsWith;
        else if (text == QLatin1String("contains"))
            mode = Contains;
        else
            Tessal::Log::error(QStringLiteral("unknown study filter policy text mode: %1").arg(text));
    }
    if (object.contains(wildcardsKey))
        wildcards = object.value(wildcardsKey).toBool(false);
    if (object.contains(caseSensitiveKey))
        caseSensitive = object.value(caseSensitiveKey).toBool(false);
}

TextFilterPolicy TextFilterPolicy::fromJson(const QJsonObject &object)
{
    TextFilterPolicy policy;
    policy.apply(object);
    return policy;
}

QJsonObject TextFilterPolicy::toJson() const
{
    QString modeText;
    switch (mode) {
    case Equal: modeText = QStringLiteral("equal"); break;
    case StartsWith: modeText = QStringLiteral("starts with"); break;
    case Contains: modeText = QStringLiteral("contains"); break;
    // A mode outside the enum writes an empty mode text, which apply would log as unknown.
    default: break;
    }
    return QJsonObject{{modeKey, modeText}, {wildcardsKey, wildcards}, {caseSensitiveKey, caseSensitive}};
}

void addTextFilter(Tessal::Dicom::TagQuery &filter, int field, const QString &text, const TextFilterPolicy *policy)
{
    // The policy is copied once, so a concurrent setDefault cannot change it partway through.
    const TextFilterPolicy used = policy ? *policy : TextFilterPolicy::defaultPolicy();
    const QChar star = QLatin1Char('*');
    int matchMode = Tessal::Dicom::TagQuery::Equal;
    QString pattern = text;
    switch (used.mode) {
    case TextFilterPolicy::StartsWith:
        matchMode = Tessal::Dicom::TagQuery::StartsWith;
        // With wildcards, StartsWith turns "smi" into "smi*". A star the user already typed at the
        // end is not doubled.
        if (used.wildcards && !pattern.endsWith(star))
            pattern.append(star);
        break;
    case TextFilterPolicy::Contains:
        matchMode = Tessal::Dicom::TagQuery::Contains;
        // With wildcards, Contains turns "smi" into "*smi*".
        if (used.wildcards) {
            if (!pattern.startsWith(star))
                pattern.prepend(star);
            if (!pattern.endsWith(star))
                pattern.append(star);
        }
        break;
    default:
        break;
    }
    // Wildcards override the mode, because the added stars already express starts-with or
    // contains. With Equal, the text is unchanged but a star the user typed acts as a wildcard.
    if (used.wildcards)
        matchMode = Tessal::Dicom::TagQuery::Wildcard;
    filter.addTextCondition(field, pattern, matchMode, used.caseSensitive);
}

void addTextFilterWithMode(Tessal::Dicom::TagQuery &filter, int field, const QString &text, int matchMode)
{
    // Only the default's case sensitivity is used here. The caller's matchMode replaces the
    // default's mode and wildcards.
    filter.addTextCondition(field, text, matchMode, TextFilterPolicy::defaultPolicy().caseSensitive);
}

} // namespace Nimbra
