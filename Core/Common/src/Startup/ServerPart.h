#pragma once

#include <QDir>
#include <QJsonObject>
#include <QString>

#include <vector>

class QCommandLineParser;

namespace Nimbra {

// The points of the run sequence where parts start, in start order. Each
// stage is stopped when the run leaves it: a later stage always stops first.
enum class StartStage {
    Process,         // before the start banner; stopped after "finished"
    Devices,         // render options, devices and the object cache; before the configuration
    Logging,         // before the log file opens
    Databases,       // versions, then a maintenance command or the open and check
    Routes,
    DocumentRules,
    ContextManagers, // the thread pool exists from here on
    RenderTables,
    DicomBackend,
    Journal,
    Recovery,        // after the instance lock: what an earlier run left unfinished, before any listener
    Listeners,       // after the local control socket; stopped once the event loop has ended
};

// What a part's start tells the run sequence.
struct StartResult
{
    enum class Kind { Started, Failed, Finished };

    Kind kind = Kind::Started;
    int exitCode = 0;
    // The start-error event's reason of a failure.
    QString reason;

    static StartResult started() { return {}; }
    // The part logged why; the run ends with the code and reports the reason.
    static StartResult failed(int exitCode, const QString &reason) { return {Kind::Failed, exitCode, reason}; }
    // The part did all the run had to do (a maintenance command): the run ends
    // with the code, a start error when it is not 0.
    static StartResult finished(int exitCode, const QString &reason)
    {
        return {Kind::Finished, exitCode, reason};
    }
};

struct StartContext
{
    const QCommandLineParser &parser;
    // Running under a service manager: nothing asks for a terminal.
    bool isService = false;
};

// One subsystem's share of the run sequence. The run asks every part at
// every stage; a part acts on the stages it has something to do in and
// leaves the rest to these defaults.
class ServerPart
{
public:
    virtual ~ServerPart() = default;

    virtual void addOptions(QCommandLineParser &parser) {}
    // The part's keys of one configuration file; included files come first.
    // False refuses the configuration (the part logged why).
    virtual bool readConfiguration(const QJsonObject &configuration, const QDir &configurationFolder)
    {
        return true;
    }
    // Asked once every file was read.
    virtual bool isConfigurationComplete() const { return true; }
    virtual StartResult start(StartStage stage, const StartContext &context) { return StartResult::started(); }
    // Undoes a start that returned Started.
    virtual void stop(StartStage stage) {}
};

using ServerPartList = std::vector<ServerPart *>;

} // namespace Nimbra
