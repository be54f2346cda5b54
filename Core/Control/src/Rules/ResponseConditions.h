#pragma once

namespace Nimbra {

class HttpResponse;

namespace Control {

class ResponseCondition
{
public:
    virtual ~ResponseCondition() = default;
    virtual bool test(const HttpResponse &response) const = 0;
};

// Neither a route nor a document answered the request (or, with false, one did).
class DocumentMissingCondition : public ResponseCondition
{
public:
    explicit DocumentMissingCondition(bool expected) : m_expected(expected) {}
    bool test(const HttpResponse &response) const override;

private:
    bool m_expected;
};

} // namespace Control
} // namespace Nimbra
