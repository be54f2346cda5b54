#pragma once

#include <QString>
#include <QStringList>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>

#include <atomic>
#include <thread>
#include <vector>

// A stand-in PACS on 127.0.0.1 for statuses a real one does not give on
// demand: it accepts one association, answers one C-GET or C-MOVE request
// with scripted C-STORE sub-operations and responses, and writes down what
// the program sent back, until the association ends or 5 s pass in silence.
class ScriptedRetrievePeer
{
public:
    struct Step
    {
        // A C-STORE-RQ carrying CT_small under these affected UIDs; the peer
        // waits for the answer before the next step.
        static Step store(const char *instanceUid, const char *classUid = "1.2.840.10008.5.1.4.1.1.2");
        // A C-GET-RSP or C-MOVE-RSP, as the request was; -1 leaves a count out.
        static Step response(Uint16 status, int completed = -1, int remaining = -1, int warning = -1, int failed = -1);

        bool isStore = false;
        QString instanceUid;
        QString classUid;
        Uint16 status = 0;
        int counts[4] = {-1, -1, -1, -1};
        // Responds to another message than the request's.
        bool wrongMessageId = false;
        // Responds with the other service's response command.
        bool otherService = false;
    };

    explicit ScriptedRetrievePeer(std::vector<Step> steps);
    ~ScriptedRetrievePeer();

    ScriptedRetrievePeer(const ScriptedRetrievePeer &) = delete;
    ScriptedRetrievePeer &operator=(const ScriptedRetrievePeer &) = delete;

    // Waits for the peer's end; what follows may be read afterwards.
    void join();

    quint16 port = 0;
    std::atomic<bool> requestReceived{false};

    // "C-GET-RQ", "C-MOVE-RQ", "store-rsp a700", "cancel 1", "release",
    // "abort", "closed" or "timeout", in the order they happened.
    QStringList log;
    int requestMessageId = -1;
    QString moveDestination;
    // The request identifier: level, study, series and instance UIDs.
    QStringList identifier;

private:
    void run();
    // Reads the next command; false when the association ended.
    bool readOne(T_ASC_Association *association);

    std::vector<Step> m_steps;
    T_ASC_Network *m_network = nullptr;
    std::thread m_thread;
};
