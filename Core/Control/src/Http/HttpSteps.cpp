#include "Http/HttpSteps.h"

#include "Http/RequestListener.h"

#include <QHostAddress>

#include <memory>

namespace Nimbra {
namespace Control {

namespace {

// Lives on the main thread between the start and the stop of the run sequence.
std::unique_ptr<RequestListener> &listener()
{
    static std::unique_ptr<RequestListener> instance;
    return instance;
}

} // namespace

bool startHttpListener(quint16 port, QString &errorText)
{
    auto created = std::make_unique<RequestListener>();
    if (!created->listen(QHostAddress::AnyIPv4, port)) {
        errorText = created->errorString();
        return false;
    }
    listener() = std::move(created);
    return true;
}

void closeHttpListener()
{
    if (listener()) {
        listener()->close();
        listener().reset();
    }
}

} // namespace Control
} // namespace Nimbra
