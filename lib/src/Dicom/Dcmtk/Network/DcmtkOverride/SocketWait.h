#pragma once

namespace Tessal {
class MethodController;
}

namespace DcmtkOverride {

enum class SocketWaitResult { Readable, TimedOut, Stopped };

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
