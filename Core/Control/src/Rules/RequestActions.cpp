/*
 * Request rule actions. The path change rewrites the request and returns false, so later groups
 * and normal handling go on with the new path. The redirect writes a 301 with an empty body and a
 * Location header, then returns true.
 */
#include "Rules/RequestActions.h"

#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpTypes.h"

namespace Nimbra {
namespace Control {

bool ChangePathRequestAction::apply(HttpRequestParser &request, HttpResponse &) const
{
    request.setPath(m_path);
    return false;
}

bool RedirectRequestAction::apply(HttpRequestParser &, HttpResponse &response) const
{
    response.set(301, QByteArray(), Http::plainTextContentTypeLine);
    response.addHeaders("Location: " + m_target.toLatin1() + "\r\n");
    return true;
}

} // namespace Control
} // namespace Nimbra
