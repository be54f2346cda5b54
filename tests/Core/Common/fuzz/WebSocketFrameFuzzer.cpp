// Feeds arbitrary bytes, in pieces whose sizes the input also chooses, into
// the WebSocket frame reader.
#include "Network/WebSocket/WebSocket.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks a piece size from 1 to 16; for example 35 gives 35 % 16 + 1 = 4.
    const size_t piece = data[0] % 16 + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const qint64 total = qint64(size - 1);
    QByteArray pending;
    Nimbra::WebSocket::FrameState state;
    qint64 offset = 0;
    while (offset < total) {
        const qint64 step = std::min<qint64>(qint64(piece), total - offset);
        pending.append(bytes + offset, int(step));
        offset += step;
        // Complete frames are drained from pending, dropping the bytes each call used, until a
        // frame is still incomplete and must wait for the next piece.
        while (!pending.isEmpty()) {
            qint64 used = 0;
            if (Nimbra::WebSocket::readFrame(pending.constData(), pending.size(), used, state) != 0)
                return 0;
            pending.remove(0, int(used));
            if (state.stage != Nimbra::WebSocket::FrameState::Complete)
                break;
            // An opcode with bit 8 set is a control frame, and a control payload over 125 bytes
            // traps so the fuzzer reports it.
            if ((state.header.opcode & 8) != 0 && state.payload.size() > 125)
                __builtin_trap();
            // The state is reset so the next frame starts clean.
            state = Nimbra::WebSocket::FrameState();
        }
    }
    return 0;
}
