#pragma once

#include <QtGlobal>

#include <vector>

// A port on 127.0.0.1 whose TCP handshake never completes: its listener
// takes no connection (backlog 0) and its queue is filled by connections
// nobody accepts, so the kernel drops every further SYN. This is a peer that
// does not answer, without root or a firewall rule.
class UnansweringPeer
{
public:
    UnansweringPeer();
    ~UnansweringPeer();

    UnansweringPeer(const UnansweringPeer &) = delete;
    UnansweringPeer &operator=(const UnansweringPeer &) = delete;

    // False when the queue could not be seen to fill.
    bool isValid() const { return m_valid; }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
    quint16 m_port = 0;
    bool m_valid = false;
};
