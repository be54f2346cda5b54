#pragma once

#include "Rules/RequestActions.h"
#include "Rules/RequestConditions.h"
#include "Rules/ResponseActions.h"
#include "Rules/ResponseConditions.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QVector>

#include <memory>

namespace Nimbra {

class HttpRequestParser;
class HttpResponse;

namespace Control {

struct RequestRule
{
    QVector<std::shared_ptr<RequestCondition>> conditions;
    QVector<std::shared_ptr<RequestAction>> actions;
};

struct ResponseRule
{
    QVector<std::shared_ptr<RequestCondition>> requestConditions;
    QVector<std::shared_ptr<ResponseCondition>> responseConditions;
    QVector<std::shared_ptr<ResponseAction>> actions;
};

// In each group the first rule whose conditions hold applies.
using RequestRuleGroup = QVector<RequestRule>;
using ResponseRuleGroup = QVector<ResponseRule>;

// Reads "/.rules.json" of the web root; a missing file means no rules.
bool loadDocumentRules();
// Appends the groups of "request_rules" and "response_rules" of one object.
bool parseDocumentRules(const QJsonObject &object);
QVector<RequestRuleGroup> parseRequestRules(const QJsonValue &value, const QString &memberName);
QVector<ResponseRuleGroup> parseResponseRules(const QJsonValue &value, const QString &memberName);
void clearDocumentRuleLists();

// True when a rule answered the request; nothing else may run then.
bool applyRequestRules(HttpRequestParser &request, HttpResponse &response);
void applyResponseRules(HttpRequestParser &request, HttpResponse &response);

} // namespace Control
} // namespace Nimbra
