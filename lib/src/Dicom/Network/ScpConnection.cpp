#include "Dicom/Network/ScpConnection.h"

#include "Dicom/ObjectContainer.h"
#include "Dicom/Tables/SopClasses.h"

namespace Tessal {
namespace Dicom {

ScpConnection::ScpConnection() = default;

ScpConnection::~ScpConnection() = default;

bool ScpConnection::acceptContext(const QString &abstractSyntaxUid)
{
    const int count = presentationContextCount();
    for (int position = 0; position < count; ++position) {
        if (abstractSyntax(position) == abstractSyntaxUid)
            return acceptPresentationContext(position);
    }
    return false;
}

bool ScpConnection::acceptStorageContexts()
{
    bool any = false;
    const int count = presentationContextCount();
    for (int position = 0; position < count; ++position) {
        if (isStorageSopClass(abstractSyntax(position)) && acceptPresentationContext(position))
            any = true;
    }
    return any;
}

void ScpConnection::rejectRemainingContexts()
{
    const int count = presentationContextCount();
    for (int position = 0; position < count; ++position) {
        if (!acceptedContexts.contains(position) && !refusedContexts.contains(position))
            rejectPresentationContext(position);
    }
}

} // namespace Dicom
} // namespace Tessal
