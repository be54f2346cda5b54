#pragma once

namespace Tessal {
class MethodController;
}

namespace DcmtkOverride {

enum class SocketWaitResult { Readable, TimedOut, Stopped };

// Polls the socket for `events`, in slices of sliceMs while a controller is
// given (else in one wait), at most timeoutMs in all (negative: no limit) and
// at least once. The poll's result: positive when an event came, negative
// (errno set) when the poll failed, 0 when the time was up or the controller
// was stopped.
int pollInSlices(int socket, short events, int timeoutMs, int sliceMs, const Tessal::MethodController *controller);

// Waits on the socket for data, at most timeoutMs (negative: no limit). The
// controller's stop flag is read at least every stopCheckMs, and a stop wins
// over data that arrived meanwhile.
SocketWaitResult waitForReadable(int socket, int timeoutMs, const Tessal::MethodController *controller);

// Waits until the socket takes more bytes, without a time limit; false when
// the controller was stopped (its flag is read at least every stopCheckMs).
bool waitForWritable(int socket, const Tessal::MethodController *controller);

// How often a waiting socket looks at the stop flag.
const int stopCheckMs = 100;

} // namespace DcmtkOverride
