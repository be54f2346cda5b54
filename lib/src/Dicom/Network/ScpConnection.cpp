/*
 * Gives receivers helpers to decide on proposed presentation contexts before the command loop, and
 * stores the callbacks that loop calls.
 */
#include "Dicom/Network/ScpConnection.h"

#include "Dicom/ObjectContainer.h"
#include "Dicom/Tables/SopClasses.h"

namespace Tessal {
namespace Dicom {

ScpConnection::ScpConnection() = default;

ScpConnection::~ScpConnection() = default;

bool ScpConnection::acceptAbstractSyntax(const QString &sopClassUid)
{
    const int count = presentationContextCount();
    for (int position = 0; position < count; ++position) {
        // Returns at the first match whether or not acceptance succeeds; later contexts with the
        // same syntax are not tried.
        if (abstractSyntax(position) == sopClassUid)
            return acceptPresentationContext(position);
    }
    return false;
}

bool ScpConnection::acceptStorageContexts()
{
    bool any = false;
    const int count = presentationContextCount();
    for (int position = 0; position < count; ++position) {
        // A failed acceptance does not stop the loop, so the others are still tried.
        if (isStorageSopClass(abstractSyntax(position)) && acceptPresentationContext(position))
            any = true;
    }
    return any;
}

void ScpConnection::refuseRemainingContexts()
{
    const int count = presentationContextCount();
    for (int position = 0; position < count; ++position) {
        // Relies on the two sets to know which positions are decided; a position in neither is
        // refused.
        if (!acceptedContexts.contains(position) && !refusedContexts.contains(position))
            refusePresentationContext(position);
    }
}

void ScpConnection::setStoreCallbacks(PathCallback path, ReceivedCallback received, FailureCallback failure)
{
    // All three are replaced together; passing an empty function clears that callback.
    pathCallback = std::move(path);
    receivedCallback = std::move(received);
    failureCallback = std::move(failure);
}

bool ScpConnection::isSupportedTransferSyntax(const QString &uid)
{
    // Qualified, because an unqualified name inside the class finds this static member itself and
    // would recurse.
    return Dicom::isSupportedTransferSyntax(uid);
}

bool ScpConnection::isStorageSopClass(const QString &uid)
{
    return Dicom::isStorageSopClass(uid);
}

} // namespace Dicom
} // namespace Tessal
