/*
 * Appends header lines so browsers sandbox user-made bodies and never sniff their type.
 */
#include "Http/UserContent.h"

namespace Nimbra {

void sandboxUserContent(HttpReply &reply)
{
    reply.headers += "Content-Security-Policy: sandbox\r\n";
    forbidTypeSniffing(reply);
}

void forbidTypeSniffing(HttpReply &reply)
{
    reply.headers += "X-Content-Type-Options: nosniff\r\n";
}

} // namespace Nimbra
