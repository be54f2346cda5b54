#include "Main/ServerMain.h"

#include "Main/QtMessageHandler.h"
#include "Main/RunServer.h"
#include "Main/ServiceRunner.h"
#include "Process/AllocatorArenas.h"
#include "Process/SignalPipe.h"

#include <QByteArray>
#include <QtGlobal>

#include <sys/stat.h>

namespace Nimbra {

int serverMain(int argc, char **argv)
{
    // The database, logs and stored images hold patient data and secrets:
    // whatever umask the server was started with, nothing it creates is
    // open to other local accounts.
    ::umask(S_IRWXO | S_IWGRP);
    // Before any thread starts allocating.
    Process::AllocatorArenas::limit();
    qInstallMessageHandler(qtMessageHandler);
    Process::SignalPipe::ignoreBrokenPipes();
    // DICOM connections send every PDU at once instead of waiting on Nagle.
    if (!qEnvironmentVariableIsSet("TCP_NODELAY"))
        qputenv("TCP_NODELAY", QByteArrayLiteral("1"));

    if (const std::optional<int> result = runAsService(argc, argv, QStringLiteral("Orvantis Vistrel server"), runServer))
        return *result;
    return runInConsole(argc, argv, runServer);
}

} // namespace Nimbra
