/*
 * The control role's listener, whose one override chooses the processor type created for each
 * connection.
 */
#pragma once

#include "Http/HttpRequestListener.h"

namespace Nimbra {
namespace Control {

class RequestListener : public HttpRequestListener
{
    Q_OBJECT

public:
    explicit RequestListener(QObject *parent = nullptr);

protected:
    HttpRequestProcessor *createProcessor(qint64 connectionNumber, qintptr socketDescriptor) override;
};

} // namespace Control
} // namespace Nimbra
