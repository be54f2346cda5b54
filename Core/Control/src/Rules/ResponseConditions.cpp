/*
 * Tests whether the response's DocumentMissing flag equals the expected value.
 */
#include "Rules/ResponseConditions.h"

#include "Http/HttpResponse.h"

namespace Nimbra {
namespace Control {

bool DocumentMissingCondition::test(const HttpResponse &response) const
{
    return ((response.flags() & HttpResponse::DocumentMissing) != 0) == m_expected;
}

} // namespace Control
} // namespace Nimbra
