#include "Dicom/BackendImplementation.h"
#include "Dicom/Dcmtk/DcmtkBackendImplementation.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// The SQL drivers of the login tests are plugins found through the
// application object; the storage role behind the forwarding tests opens its
// files through the DICOM back end.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    Tessal::Dicom::setBackend(std::make_unique<Tessal::Dicom::DcmtkBackendImplementation>());
    const int result = RUN_ALL_TESTS();
    Tessal::Dicom::releaseBackend();
    return result;
}
