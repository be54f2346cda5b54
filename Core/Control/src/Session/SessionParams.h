#pragma once

#include <QByteArray>

namespace Nimbra {
namespace Control {

// What a session's creator decides about it.
struct SessionParams
{
    SessionParams(int storageNode, const QByteArray &keySeed) : storageNode(storageNode), keySeed(keySeed) {}

    // The storage node that holds the session user's data.
    int storageNode;
    // Mixed into the session key.
    QByteArray keySeed;
};

} // namespace Control
} // namespace Nimbra
