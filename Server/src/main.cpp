#include "Main/QtMessageHandler.h"
#include "Main/RunServer.h"
#include "Main/ServiceRunner.h"
#include "Main/StartupSeams.h"
#include "Main/StartupSteps.h"
#include "Process/SignalPipe.h"

int main(int argc, char **argv)
{
    qInstallMessageHandler(Nimbra::qtMessageHandler);
    Nimbra::Process::SignalPipe::ignoreBrokenPipes();
    Nimbra::installStartupSteps(Nimbra::startupSeams());

    if (const std::optional<int> result = Nimbra::runAsService(argc, argv, QStringLiteral("Orvantis Vistrel server"), Nimbra::runServer))
        return *result;
    return Nimbra::runInConsole(argc, argv, Nimbra::runServer);
}
