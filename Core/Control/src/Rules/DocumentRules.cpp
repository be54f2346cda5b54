/*
 * Loads request and response rules from the web root's "/.rules.json" into two process-wide lists
 * and applies them to each HTTP exchange. In each list, a JSON entry that is an object becomes a
 * group of one rule, and an array becomes a group of several. Any invalid rule discards its whole
 * list and makes loading fail; a request list appended just before a failing response list stays
 * in place. Loading appends, so clearDocumentRuleLists is needed before a reload. Applying rules
 * walks every group in order, and within a group the first rule whose conditions all hold runs and
 * ends that group.
 */
#include "Rules/DocumentRules.h"

#include "Http/Documents.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Log/Log.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace Nimbra {
namespace Control {

namespace {

// Written while the server starts, then only read.
QVector<RequestRuleGroup> &requestRules()
{
    // Function-local statics are built on first use, so the lists exist before any rule is loaded.
    static QVector<RequestRuleGroup> rules;
    return rules;
}

QVector<ResponseRuleGroup> &responseRules()
{
    static QVector<ResponseRuleGroup> rules;
    return rules;
}

// Only used for log text. Arrays and objects print as JSON, and numbers, bools and null print as
// empty text.
QString valueText(const QJsonValue &value)
{
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented));
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented));
    return value.toString();
}

// Non-string elements become empty strings rather than being dropped.
QStringList stringList(const QJsonArray &array)
{
    QStringList list;
    for (const QJsonValue &value : array)
        list.append(value.toString());
    return list;
}

template <typename Condition>
void readPathCondition(const QJsonObject &object, const char *key, const char *message,
                       QVector<std::shared_ptr<RequestCondition>> &conditions)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // An absent key adds no condition. A non-array value is logged and skipped, but the rest of
    // the rule is still read.
    if (value.isUndefined())
        return;
    if (!value.isArray()) {
        Tessal::Log::error(QString::fromLatin1(message).arg(valueText(value)));
        return;
    }
    conditions.append(std::make_shared<Condition>(stringList(value.toArray())));
}

QVector<std::shared_ptr<RequestCondition>> readRequestConditions(const QJsonObject &object)
{
    QVector<std::shared_ptr<RequestCondition>> conditions;
    readPathCondition<RequestPathCondition>(object, "path", "invalid path condition: %1", conditions);
    readPathCondition<RequestPathPrefixCondition>(object, "path_prefix", "invalid path prefix condition: %1", conditions);
    readPathCondition<RequestPathSuffixCondition>(object, "path_suffix", "invalid path suffix condition: %1", conditions);
    return conditions;
}

// Empty when the rule has no condition and no action.
bool readRequestRule(const QJsonObject &object, RequestRule &rule)
{
    // Invalid action values are logged and skipped without failing the rule. For example,
    // {"redirect": 5} alone leaves no conditions and no actions, so the rule is rejected. A rule
    // with conditions but no actions is accepted; when it matches, it only ends its group.
    rule.conditions = readRequestConditions(object);
    const QJsonValue changePath = object.value(QLatin1String("change_path"));
    if (!changePath.isUndefined()) {
        if (changePath.isString())
            rule.actions.append(std::make_shared<ChangePathRequestAction>(changePath.toString()));
        else
            Tessal::Log::error(QStringLiteral("invalid path: %1").arg(valueText(changePath)));
    }
    const QJsonValue redirect = object.value(QLatin1String("redirect"));
    if (!redirect.isUndefined()) {
        if (redirect.isString())
            rule.actions.append(std::make_shared<RedirectRequestAction>(redirect.toString()));
        else
            Tessal::Log::error(QStringLiteral("invalid path: %1").arg(valueText(redirect)));
    }
    return !rule.conditions.isEmpty() || !rule.actions.isEmpty();
}

void readHeaderEntry(const QJsonValue &entry, ResponseRule &rule)
{
    // toObject on a non-object gives an empty object, so the name check catches both cases.
    const QJsonObject header = entry.toObject();
    const QString name = header.value(QLatin1String("name")).toString();
    if (!entry.isObject() || name.isEmpty()) {
        Tessal::Log::error(QStringLiteral("invalid header: %1").arg(valueText(entry)));
        return;
    }
    // A header without "value" is added with empty text.
    rule.actions.append(std::make_shared<AddResponseHeaderAction>(name, header.value(QLatin1String("value")).toString()));
}

bool readResponseRule(const QJsonObject &object, ResponseRule &rule)
{
    rule.requestConditions = readRequestConditions(object);
    const QJsonValue missing = object.value(QLatin1String("document_missing"));
    if (!missing.isUndefined()) {
        if (missing.isBool())
            rule.responseConditions.append(std::make_shared<DocumentMissingCondition>(missing.toBool()));
        else
            Tessal::Log::error(QStringLiteral("invalid %1 condition: %2").arg(QStringLiteral("document_missing"), valueText(missing)));
    }
    const QJsonValue headers = object.value(QLatin1String("add_headers"));
    if (!headers.isUndefined()) {
        if (headers.isObject()) {
            // A single header object is accepted as well as an array of them.
            readHeaderEntry(headers, rule);
        } else if (headers.isArray()) {
            for (const QJsonValue &entry : headers.toArray())
                readHeaderEntry(entry, rule);
        } else {
            Tessal::Log::error(QStringLiteral("invalid add_header action: %1").arg(valueText(headers)));
        }
    }
    const QJsonValue body = object.value(QLatin1String("set_body"));
    if (!body.isUndefined()) {
        const QString name = QStringLiteral("set_body");
        if (!body.isObject()) {
            Tessal::Log::error(QStringLiteral("invalid %1 rule params - object expected").arg(name));
            Tessal::Log::error(QStringLiteral("invalid %1 action: %2").arg(name, valueText(body)));
        } else if (!body.toObject().value(QLatin1String("document")).isString()) {
            Tessal::Log::error(QStringLiteral("invalid or unknown %1 rule params").arg(name));
            Tessal::Log::error(QStringLiteral("invalid %1 action: %2").arg(name, valueText(body)));
        } else {
            rule.actions.append(std::make_shared<SetResponseBodyAction>(
                body.toObject().value(QLatin1String("document")).toString()));
        }
    }
    // As with request rules, bad action values are only logged. The rule fails only when nothing
    // at all was read.
    return !rule.requestConditions.isEmpty() || !rule.responseConditions.isEmpty() || !rule.actions.isEmpty();
}

template <typename Rule, typename ReadRule>
QVector<QVector<Rule>> parseRules(const QJsonValue &value, const QString &memberName, const char *listName,
                                  ReadRule readRule)
{
    // A non-array value gives an empty list, which parseDocumentRules treats as a failure.
    if (!value.isArray()) {
        Tessal::Log::error(QStringLiteral("document rules file parsing error: array expected for '%1' value").arg(memberName));
        return {};
    }
    QVector<QVector<Rule>> groups;
    const QJsonArray elements = value.toArray();
    for (int i = 0; i < elements.size(); ++i) {
        const QJsonValue element = elements[i];
        if (element.isObject()) {
            Rule rule;
            if (!readRule(element.toObject(), rule)) {
                // Indexes in the messages count from 0. One bad rule drops every group read so
                // far.
                Tessal::Log::error(QStringLiteral("document rules file parsing error: invalid %1 rule #%2").arg(memberName).arg(i));
                return {};
            }
            groups.append(QVector<Rule>{rule});
        } else if (element.isArray()) {
            QVector<Rule> group;
            const QJsonArray inner = element.toArray();
            for (int j = 0; j < inner.size(); ++j) {
                Rule rule;
                // A non-object inner element reads as an empty object, which holds no rule. It
                // therefore rejects the whole list.
                if (!readRule(inner[j].toObject(), rule)) {
                    Tessal::Log::error(QStringLiteral("document rules file parsing error: invalid %1 rule #%2[%3]")
                                           .arg(memberName).arg(i).arg(j));
                    return {};
                }
                group.append(rule);
            }
            // An empty inner array is kept as an empty group, which matches nothing.
            groups.append(group);
        } else {
            Tessal::Log::error(QStringLiteral("document rules file parsing error: object or array expected for '%1' value item #%2")
                                   .arg(QLatin1String(listName)).arg(i));
            return {};
        }
    }
    return groups;
}

} // namespace

QVector<RequestRuleGroup> parseRequestRules(const QJsonValue &value, const QString &memberName)
{
    return parseRules<RequestRule>(value, memberName, "request_rules", readRequestRule);
}

QVector<ResponseRuleGroup> parseResponseRules(const QJsonValue &value, const QString &memberName)
{
    return parseRules<ResponseRule>(value, memberName, "response_rules", readResponseRule);
}

bool parseDocumentRules(const QJsonObject &object)
{
    const QString requestKey = QStringLiteral("request_rules");
    if (object.contains(requestKey)) {
        const QVector<RequestRuleGroup> groups = parseRequestRules(object.value(requestKey), requestKey);
        // A key that is present but holds an empty array is an error, the same as an invalid one.
        if (groups.isEmpty()) {
            Tessal::Log::error(QStringLiteral("document rules file parsing error: invalid or empty 'request_rules'"));
            return false;
        }
        // Groups are appended to any loaded before.
        requestRules() += groups;
    }
    const QString responseKey = QStringLiteral("response_rules");
    if (object.contains(responseKey)) {
        const QVector<ResponseRuleGroup> groups = parseResponseRules(object.value(responseKey), responseKey);
        if (groups.isEmpty()) {
            Tessal::Log::error(QStringLiteral("document rules file parsing error: invalid or empty 'response_rules'"));
            return false;
        }
        responseRules() += groups;
    }
    return true;
}

bool loadDocumentRules()
{
    std::unique_ptr<QFile> file;
    const Result opened = openDocument(QStringLiteral("/.rules.json"), file);
    // A missing file is not an error: the lists simply stay as they were.
    if (opened.kind == Result::NotFound)
        return true;
    if (opened.isError() || !file->open(QIODevice::ReadOnly))
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file->readAll(), &error);
    // A malformed file adds no rules.
    if (error.error != QJsonParseError::NoError) {
        Tessal::Log::error(QStringLiteral("document rules file parsing failure: %1").arg(error.errorString()));
        return false;
    }
    if (!document.isObject()) {
        Tessal::Log::error(QStringLiteral("document rules file parsing error: json object expected"));
        return false;
    }
    return parseDocumentRules(document.object());
}

void clearDocumentRuleLists()
{
    requestRules().clear();
    responseRules().clear();
}

bool applyRequestRules(HttpRequestParser &request, HttpResponse &response)
{
    for (const RequestRuleGroup &group : qAsConst(requestRules())) {
        for (const RequestRule &rule : group) {
            bool holds = true;
            // The && stops testing once a condition fails. A rule with no conditions always holds.
            for (const auto &condition : rule.conditions)
                holds = holds && condition->test(request);
            if (!holds)
                continue;
            bool answered = false;
            // apply is called before the ||, so every action of the rule runs even after one has
            // answered. For example, change_path and redirect together both take effect.
            for (const auto &action : rule.actions)
                answered = action->apply(request, response) || answered;
            if (answered)
                return true;
            // A matching rule that does not answer still ends its group, and the next group is
            // tried.
            break;
        }
    }
    return false;
}

void applyResponseRules(HttpRequestParser &request, HttpResponse &response)
{
    for (const ResponseRuleGroup &group : qAsConst(responseRules())) {
        for (const ResponseRule &rule : group) {
            bool holds = true;
            for (const auto &condition : rule.requestConditions)
                holds = holds && condition->test(request);
            for (const auto &condition : rule.responseConditions)
                holds = holds && condition->test(response);
            if (!holds)
                continue;
            for (const auto &action : rule.actions)
                action->apply(response);
            // Response rules never stop the walk early. Each group can still add its own action.
            break;
        }
    }
}

} // namespace Control
} // namespace Nimbra
