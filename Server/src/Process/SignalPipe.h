#pragma once

namespace Nimbra::Process {

// Turns the console's stop signals (SIGINT, SIGQUIT, SIGHUP, SIGTERM) into
// bytes on a pipe: a signal handler may do almost nothing, so it only writes
// the signal number and a watcher thread does the real work.
class SignalPipe
{
public:
    // Creates the pipe and installs the handlers; later calls do nothing.
    static bool install();
    // The end the watcher reads signal numbers from; -1 before install.
    static int readDescriptor();
    // Wakes a reader without a signal (the byte 0), so it can end.
    static void wake();
    // Writing to a closed socket must be an error, not the end of the process.
    static void ignoreBrokenPipes();
};

} // namespace Nimbra::Process
