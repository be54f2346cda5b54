#pragma once

#include "Dicom/DicomReference/InstanceReference.h"
#include "Dicom/Network/NetworkResult.h"
#include "Dicom/Network/NetworkTask.h"

#include <QByteArray>
#include <QStringList>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <memory>

class DcmDataset;
class QIODevice;

namespace Tessal {
class MethodController;

namespace Dicom {

class DcmtkScuConnection;

// One association the program requests as an SCU. Destroying it frees the
// DCMTK association without releasing or aborting it.
class DcmtkAssociation
{
public:
    DcmtkAssociation(std::weak_ptr<DcmtkScuConnection> scuConnection, const QByteArray &transferSyntax);
    ~DcmtkAssociation();

    DcmtkAssociation(const DcmtkAssociation &) = delete;
    DcmtkAssociation &operator=(const DcmtkAssociation &) = delete;

    NetworkResult request(const QStringList &abstractSyntaxes, NetworkTask::Role role, MethodController *controller);

    OFCondition release();
    OFCondition abort();

    OFCondition receiveCommand(T_ASC_PresentationContextID &presentationContextId,
                               T_DIMSE_Message &message,
                               const MethodController *controller);
    OFCondition receiveCommand(T_ASC_PresentationContextID &presentationContextId,
                               T_DIMSE_Message &message,
                               DcmDataset **commandSet,
                               const MethodController *controller);
    // Receives the data set that follows a command into memory.
    static OFCondition receiveDataset(T_ASC_Association *association,
                                      int slice,
                                      DcmDataset **dataset,
                                      T_ASC_PresentationContextID *presentationContextId,
                                      const MethodController *controller);
    OFCondition receiveDatasetToFile(const QString &path,
                                     const InstanceReference &instance,
                                     T_ASC_PresentationContextID presentationContextId,
                                     const MethodController *controller);
    OFCondition receiveDatasetToDevice(QIODevice *device,
                                       const InstanceReference &instance,
                                       T_ASC_PresentationContextID presentationContextId,
                                       const MethodController *controller);

    T_ASC_Association *association() const { return m_association; }
    std::shared_ptr<DcmtkScuConnection> scuConnection() const { return m_scuConnection.lock(); }
    bool waitForData(const MethodController *controller) const;
    OFCondition noteCondition(const OFCondition &condition);

    // False once a wait was stopped, or the association aborted or released:
    // a stopped exchange leaves responses owed, so nothing more may be sent.
    bool isUsable() const { return m_association && !m_noData && !m_aborted && !m_released; }
    bool isAborted() const { return m_aborted; }
    bool isReleased() const { return m_released; }
    bool isNoData() const { return m_noData; }

    static const int connectTimeout = 5000;
    static const int connectPollInterval = 100;
    static const int dataWaitSlice = 1;

private:
    std::weak_ptr<DcmtkScuConnection> m_scuConnection;
    T_ASC_Association *m_association = nullptr;
    bool m_aborted = false;
    bool m_released = false;
    bool m_noData = false;
    QByteArray m_transferSyntax;
};

// Waits in slices for data on the association; false when the controller
// was stopped (a stop wins over data that arrived in the same slice).
bool waitForAssociationData(T_ASC_Association *association, int slice, const MethodController *controller);

// The next PDV of the association, waiting for data in slices; a stop gives
// DIMSE_NODATAAVAILABLE.
OFCondition readNextPdv(T_ASC_Association *association, DUL_PDV &pdv, int slice, const MethodController *controller);

OFCondition receiveDimseCommand(T_ASC_Association *association,
                                int slice,
                                T_ASC_PresentationContextID *presentationContextId,
                                T_DIMSE_Message *message,
                                DcmDataset **commandSet,
                                const MethodController *controller);

// A received object goes to the file behind a file meta header; a file
// whose receive failed is removed.
OFCondition receiveObjectIntoFile(T_ASC_Association *association,
                                  const InstanceReference &instance,
                                  T_ASC_PresentationContextID presentationContextId,
                                  int slice,
                                  const QString &path,
                                  const MethodController *controller);
OFCondition receiveObjectIntoDevice(T_ASC_Association *association,
                                    const InstanceReference &instance,
                                    T_ASC_PresentationContextID presentationContextId,
                                    int slice,
                                    QIODevice *device,
                                    const MethodController *controller);
// The data set's bytes only, as they were sent.
OFCondition receiveDatasetIntoDevice(T_ASC_Association *association,
                                     int slice,
                                     QIODevice *device,
                                     const MethodController *controller);
OFCondition discardDataset(T_ASC_Association *association, int slice, const MethodController *controller);
OFCondition findTransferSyntax(T_ASC_Association *association,
                               T_ASC_PresentationContextID presentationContextId,
                               E_TransferSyntax *transferSyntax);
OFCondition validateDimseMessage(T_DIMSE_Message *message);
bool isNoDataAvailable(const OFCondition &condition);

} // namespace Dicom
} // namespace Tessal
