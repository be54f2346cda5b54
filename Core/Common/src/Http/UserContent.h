#pragma once

#include "Http/Result.h"

namespace Nimbra {

// For bodies a user wrote or captured (HTML above all): the browser shows
// them as typed, without scripts and outside the server's origin, so they
// reach neither the viewer's session nor its cookies.
void sandboxUserContent(HttpReply &reply);

// Only that the declared type stands: the body is never sniffed into HTML.
void forbidTypeSniffing(HttpReply &reply);

} // namespace Nimbra
