/*
 * Declares actions that a matching rule applies to a response. Each subclass keeps its
 * configuration in immutable strings set by its constructor and changes the response only through
 * apply, which is const.
 */
#pragma once

#include <QString>

namespace Nimbra {

class HttpResponse;

namespace Control {

class ResponseAction
{
public:
    virtual ~ResponseAction() = default;
    virtual void apply(HttpResponse &response) const = 0;
};

class AddResponseHeaderAction : public ResponseAction
{
public:
    // The name and value are stored without checks and are written into the header line as they
    // are.
    AddResponseHeaderAction(const QString &name, const QString &value) : m_name(name), m_value(value) {}
    void apply(HttpResponse &response) const override;

private:
    QString m_name;
    QString m_value;
};

// Makes a web root file the body; the status stays.
class SetResponseBodyAction : public ResponseAction
{
public:
    explicit SetResponseBodyAction(const QString &document) : m_document(document) {}
    void apply(HttpResponse &response) const override;

private:
    QString m_document;
};

} // namespace Control
} // namespace Nimbra
