/*
 * Creates a non-blocking pipe once and points the four stop signals at a handler that writes the
 * signal number to it. The watcher reads the read end, and wake writes a zero byte that no signal
 * uses.
 */
#include "SignalPipe.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace Nimbra::Process {

namespace {

std::atomic<int> readEnd{-1};
std::atomic<int> writeEnd{-1};
std::once_flag installOnce;
// Read only after call_once returns, which orders it after the write made inside.
bool installed = false;

void writeByte(unsigned char byte)
{
    const int fd = writeEnd.load(std::memory_order_relaxed);
    if (fd < 0)
        return;
    // The handler may interrupt code that is about to read errno, so the write must leave errno as
    // it found it.
    const int savedErrno = errno;
    // Non-blocking: with the pipe full a stop request is already pending.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    errno = savedErrno;
}

extern "C" void onStopSignal(int signalNumber)
{
    writeByte(static_cast<unsigned char>(signalNumber));
}

bool createAndInstall()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    readEnd = fds[0];
    writeEnd = fds[1];

    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes most system calls the signal interrupts resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        if (::sigaction(signalNumber, &action, nullptr) != 0)
            return false;
    }
    return true;
}

} // namespace

bool SignalPipe::install()
{
    std::call_once(installOnce, [] { installed = createAndInstall(); });
    return installed;
}

int SignalPipe::readDescriptor()
{
    return readEnd.load();
}

void SignalPipe::wake()
{
    writeByte(0);
}

void SignalPipe::ignoreBrokenPipes()
{
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace Nimbra::Process
