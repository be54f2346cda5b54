/*
 * Makes the control listener hand each accepted connection to a new control RequestProcessor,
 * passing on its connection number and socket descriptor.
 */
#include "Http/RequestListener.h"

#include "Http/RequestProcessor.h"

namespace Nimbra {
namespace Control {

RequestListener::RequestListener(QObject *parent) : HttpRequestListener(parent)
{
}

HttpRequestProcessor *RequestListener::createProcessor(qint64 connectionNumber, qintptr socketDescriptor)
{
    return new RequestProcessor(connectionNumber, socketDescriptor);
}

} // namespace Control
} // namespace Nimbra
