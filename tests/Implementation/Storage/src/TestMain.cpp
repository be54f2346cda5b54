#include "Dicom/BackendImplementation.h"
#include "Dicom/Dcmtk/DcmtkBackendImplementation.h"
#include "Dicom/TagDictionary.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

// The SQL drivers are plugins found through the application object; stored
// objects open their files through the DICOM back end; captured HTML is
// printed with the GUI module, which needs no display offscreen.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    Tessal::Dicom::setBackend(std::make_unique<Tessal::Dicom::DcmtkBackendImplementation>());
    Tessal::Dicom::installTagDictionary(Tessal::Dicom::buildTagDictionary());
    const int result = RUN_ALL_TESTS();
    Tessal::Dicom::releaseBackend();
    return result;
}
