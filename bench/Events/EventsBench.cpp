// Event delivery to 100 python3 websockets clients, beside a python3
// websockets broadcast server feeding the same kind of clients the same
// messages in the same run. A burst shows deliveries per second (its
// latencies are mostly queueing); a steady rate below both servers' capacity
// shows p50 and p99 of the time from deliverLocalEvent to receipt. Each case
// runs in rounds that alternate the two servers, so that a shared machine's
// changing load weighs on both alike; the figures pool the rounds.
//
// Usage: events-bench [steady events/s] [steady seconds]   (default 50 20)
#include "Context/ContextManager.h"
#include "EventQueue/EventDelivery.h"
#include "EventQueue/EventQueue.h"
#include "EventQueue/EventQueueRoutes.h"
#include "Http/RequestListener.h"
#include "Session/ControlSessionParts.h"
#include "Session/PageContext.h"
#include "Session/Session.h"
#include "User/UserDemoSession.h"
#include "User/UserDemoSessionFeatures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Both servers get this many websocket clients, and the yardstick script waits until exactly this
// many have connected.
constexpr int clientCount = 100;
// Fewer sockets per client process keep the clients' own loops from
// dominating the latencies.
constexpr int processCount = 8;
// A burst sends this many events per round at rate 0, with no pacing.
constexpr int burstEvents = 2000;
constexpr int burstRounds = 3;
constexpr int defaultSteadyRate = 50;
constexpr int defaultSteadySeconds = 20;
// The steady case uses at most this many rounds, fewer when it runs for fewer seconds.
constexpr int steadyRounds = 4;
const char *python = "/usr/bin/python3";

// Client script taking the message count, an output file and its URLs. It prints "ready" once all
// of its sockets are connected, then receives exactly count messages on each. It then writes the
// earliest and latest receipt times in nanoseconds, followed by one line per message with receipt
// time minus the "t" value. The "t" value is found by reading from "t": to the end of its line,
// which needs JSON with that key on its own line. It prints "done" when finished, and the whole
// run is limited to 300 s.
const char *const clientScript = R"(
import asyncio, sys, time, websockets
count, out, urls = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
received = []

# Only the time of receipt and the message are kept while receiving: a lighter
# loop measures the servers more and the clients less.
async def receive(url, connected):
    async with websockets.connect(url, max_size=None, max_queue=None, open_timeout=30) as ws:
        connected.append(1)
        if len(connected) == len(urls):
            print("ready", flush=True)
        clock, keep = time.time_ns, received.append
        for _ in range(count):
            message = await ws.recv()
            keep((clock(), message))

def sent(message):
    at = message.index('"t": ') + 5
    return int(message[at:message.index("\n", at)].rstrip(","))

async def main():
    connected = []
    await asyncio.wait_for(asyncio.gather(*(receive(url, connected) for url in urls)), 300)
    times = [now for now, _ in received]
    with open(out, "w") as file:
        file.write("%d %d\n" % (min(times), max(times)))
        file.write("\n".join(str(now - sent(message)) for now, message in received))
    print("done", flush=True)

asyncio.run(main())
)";

// Yardstick script taking count, expected clients and rate. It serves on port 0, prints "port N",
// waits for every client, then waits for one line on stdin before sending. At a positive rate,
// message i is due at start + i / rate seconds; at 0 the messages go back to back, with sleep(0)
// yielding to the loop between broadcasts. It then sleeps until killed.
const char *const yardstickScript = R"(
import asyncio, json, sys, time, websockets
count, expected, rate = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
clients = set()
everyone = asyncio.Event()

async def handler(ws, *args):
    clients.add(ws)
    if len(clients) == expected:
        everyone.set()
    await ws.wait_closed()

async def main():
    async with websockets.serve(handler, "127.0.0.1", 0, max_queue=None) as server:
        print("port", server.sockets[0].getsockname()[1], flush=True)
        await everyone.wait()
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
        start = time.monotonic()
        for i in range(count):
            if rate > 0:
                await asyncio.sleep(max(0.0, start + i / rate - time.monotonic()))
            message = json.dumps({"content": {"seq": i, "t": time.time_ns()},
                                  "source": {"id": 1, "type": "bench"}}, indent=4) + "\n"
            websockets.broadcast(clients, message)
            await asyncio.sleep(0)
        await asyncio.sleep(3600)

asyncio.run(main())
)";

// Returns wall-clock nanoseconds since the epoch, the same base as Python's time.time_ns in the
// clients. That is why receipt minus send time gives a latency across processes, which a steady
// clock could not.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Send-to-receive times and the span from first to last receipt, of one
// round or of several pooled.
struct Samples
{
    std::vector<qint64> latencies;
    qint64 spanNs = 0;

    // Pooling appends the latencies and adds the spans. Pooled throughput is therefore all
    // deliveries divided by the total receiving time of all rounds.
    void add(const Samples &round)
    {
        latencies.insert(latencies.end(), round.latencies.begin(), round.latencies.end());
        spanNs += round.spanNs;
    }
};

struct Figures
{
    double perSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    qint64 received = 0;
};

// Takes the samples by value, so sorting leaves the caller's copy untouched. Percentiles use index
// floor((n - 1) * q): for n = 200000, p50 is element 99999 and p99 is element 197999. Throughput
// is n divided by the span in seconds, so 200000 over 2 s gives 100000/s. With no samples or no
// span, only received is set.
Figures summarise(Samples samples)
{
    Figures result;
    result.received = qint64(samples.latencies.size());
    if (samples.latencies.empty() || samples.spanNs <= 0)
        return result;
    std::vector<qint64> &latencies = samples.latencies;
    std::sort(latencies.begin(), latencies.end());
    result.p50Ms = double(latencies[size_t(double(latencies.size() - 1) * 0.5)]) / 1e6;
    result.p99Ms = double(latencies[size_t(double(latencies.size() - 1) * 0.99)]) / 1e6;
    result.perSecond = double(latencies.size()) / (double(samples.spanNs) / 1e9);
    return result;
}

// Client processes, each with its share of the URLs.
class Clients
{
public:
    // URLs are dealt round-robin: process p gets p, p + 8, and so on. With 100 URLs, processes 0
    // to 3 get 13 each and processes 4 to 7 get 12.
    Clients(const QStringList &urls, const QString &folder, int count) : m_folder(folder)
    {
        for (int p = 0; p < processCount; ++p) {
            QStringList share;
            for (int i = p; i < urls.size(); i += processCount)
                share.append(urls[i]);
            auto process = std::make_unique<QProcess>();
            process->start(python, QStringList{"-c", clientScript, QString::number(count), file(p)} + share);
            m_processes.push_back(std::move(process));
        }
    }

    // Pumps while waiting for every process to print the text.
    bool waitFor(const QByteArray &text, const std::function<void()> &pump, int seconds)
    {
        QDeadlineTimer deadline(seconds * 1000);
        while (!deadline.hasExpired()) {
            bool all = true;
            for (size_t p = 0; p < m_processes.size(); ++p) {
                m_processes[p]->waitForReadyRead(1);
                // Resizes only on the first pass, so every process has a buffer before it is
                // indexed.
                m_output.resize(m_processes.size());
                m_output[p] += m_processes[p]->readAllStandardOutput();
                all = all && m_output[p].contains(text);
            }
            if (all)
                return true;
            if (pump)
                pump();
        }
        return false;
    }

    // The span runs from the earliest first receipt to the latest last receipt over all process
    // files. A file that cannot be opened is skipped. The span stays 0 unless last is later than
    // first.
    Samples samples() const
    {
        Samples result;
        qint64 first = std::numeric_limits<qint64>::max();
        qint64 last = 0;
        for (int p = 0; p < processCount; ++p) {
            QFile in(file(p));
            if (!in.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> lines = in.readAll().split('\n');
            const QList<QByteArray> span = lines.value(0).split(' ');
            first = std::min(first, span.value(0).toLongLong());
            last = std::max(last, span.value(1).toLongLong());
            for (int i = 1; i < lines.size(); ++i)
                result.latencies.push_back(lines[i].toLongLong());
        }
        if (last > first)
            result.spanNs = last - first;
        return result;
    }

    ~Clients()
    {
        // Kills each process and waits up to 5 s for it to end.
        for (auto &process : m_processes) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

private:
    QString file(int p) const { return QStringLiteral("%1/client%2.txt").arg(m_folder).arg(p); }

    QString m_folder;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    std::vector<QByteArray> m_output;
};

// Events at the rate per second, or all at once for 0.
Samples runOwn(const QString &folder, int count, int rate)
{
    using namespace Nimbra;
    Control::startEventQueues();
    ContextManager::registerManager(Control::Session::contextTypeName(),
                                    ContextManager::create(Control::Session::contextTypeName(), QString()));
    ContextManager::registerManager(Control::PageContext::contextTypeName(), Control::PageContext::manager());
    auto features = std::make_shared<Control::Implementation::UserDemoSessionFeatures>(1, QStringLiteral("demo"));
    auto session = std::make_shared<Control::Implementation::UserDemoSession>(
        Control::nextSessionId(), 1, Control::SessionParams(1, QByteArray()), features);
    ContextManager::managerFor(Control::Session::contextTypeName())->add(session);
    auto page = std::make_shared<Control::PageContext>(1, session);
    ContextManager::managerFor(Control::PageContext::contextTypeName())->add(page);

    Control::RequestListener listener;
    // Port 0 lets the system choose a port; serverPort supplies the one actually in use.
    listener.listen(QHostAddress::LocalHost, 0);
    QStringList urls;
    QJsonArray destinations;
    std::vector<std::shared_ptr<Control::EventQueue>> queues;
    for (int i = 0; i < clientCount; ++i) {
        auto queue = Control::EventQueue::create(page, nullptr);
        urls.append(QStringLiteral("ws://127.0.0.1:%1/eventqueue/%2?token=%3")
                        .arg(listener.serverPort())
                        .arg(queue->id())
                        .arg(queue->createToken()));
        destinations.append(queue->id());
        queues.push_back(queue);
    }
    Clients clients(urls, folder, count);
    // Taking connections with a 1 ms limit between polls is what lets clients connect, because
    // main never enters an event loop.
    const auto accept = [&] { listener.waitForNewConnection(1); };
    if (!clients.waitFor("ready", accept, 60)) {
        std::fprintf(stderr, "own clients did not connect\n");
        return {};
    }
    // Lets the last connection threads attach their sockets.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Events are sent from a separate thread so the main thread keeps pumping accepts. Event i is
    // due at start + i * 1000000 / rate microseconds; at rate 50 that is every 20000 µs. Fixed due
    // times keep late events from shifting later ones.
    std::thread sender([&] {
        // The envelope is reused, and each insert replaces the previous event's content.
        QJsonObject envelope{{"source", QJsonObject{{"type", "bench"}, {"id", 1}}}, {"dst", destinations}};
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            if (rate > 0)
                std::this_thread::sleep_until(start + std::chrono::microseconds(qint64(i) * 1000000 / rate));
            envelope.insert("content", QJsonObject{{"seq", i}, {"t", double(nowNs())}});
            Control::deliverLocalEvent(envelope);
        }
    });
    // Waits up to 180 s for every client process to report done, pumping accepts meanwhile, before
    // the sender is joined.
    clients.waitFor("done", accept, 180);
    sender.join();
    // The listener closes and the queues, page and session are released before their managers are
    // unregistered and the event queues stopped.
    listener.close();
    queues.clear();
    page.reset();
    session.reset();
    ContextManager::unregisterManager(Control::Session::contextTypeName());
    ContextManager::unregisterManager(Control::PageContext::contextTypeName());
    Control::stopEventQueues();
    return clients.samples();
}

Samples runYardstick(const QString &folder, int count, int rate)
{
    QProcess server;
    server.start(python, {"-c", yardstickScript, QString::number(count), QString::number(clientCount),
                          QString::number(rate)});
    QByteArray output;
    QDeadlineTimer deadline(20000);
    while (!output.contains('\n') && !deadline.hasExpired()) {
        server.waitForReadyRead(100);
        output += server.readAllStandardOutput();
    }
    // The first line reads "port N", so mid(5) skips "port " and leaves N. If nothing arrived
    // within 20 s, the port is 0.
    const quint16 port = quint16(output.mid(5).trimmed().toUInt());
    QStringList urls;
    for (int i = 0; i < clientCount; ++i)
        urls.append(QStringLiteral("ws://127.0.0.1:%1/").arg(port));
    Clients clients(urls, folder, count);
    // No pump is needed, because the yardstick process accepts connections itself.
    if (!clients.waitFor("ready", {}, 60)) {
        std::fprintf(stderr, "yardstick clients did not connect\n");
        return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // This line unblocks the script's stdin read, so sending begins only after the 300 ms pause.
    server.write("go\n");
    server.waitForBytesWritten(1000);
    clients.waitFor("done", {}, 180);
    server.kill();
    server.waitForFinished(5000);
    return clients.samples();
}

void printFigures(const char *who, const Figures &figures)
{
    std::printf("%-28s %10.0f deliveries/s  p50 %8.2f ms  p99 %8.2f ms  (%lld received)\n", who, figures.perSecond,
                figures.p50Ms, figures.p99Ms, static_cast<long long>(figures.received));
}

// Each round runs both servers; which goes first alternates.
void compare(const char *title, int count, int rate, int rounds)
{
    Samples ownSamples;
    Samples theirSamples;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            QTemporaryDir folder;
            if ((round + turn) % 2 == 0)
                ownSamples.add(runOwn(folder.path(), count, rate));
            else
                theirSamples.add(runYardstick(folder.path(), count, rate));
        }
    }
    const Figures ours = summarise(std::move(ownSamples));
    const Figures theirs = summarise(std::move(theirSamples));
    std::printf("%s: %d rounds of %d events to %d clients (%d client processes)\n", title, rounds, count, clientCount,
                processCount);
    printFigures("event queues:", ours);
    printFigures("python websockets broadcast:", theirs);
    // Ratios are printed only when every yardstick figure is positive, so no division is by zero.
    // Throughput above 1 and latencies below 1 favour the event queues.
    if (theirs.perSecond > 0 && theirs.p50Ms > 0 && theirs.p99Ms > 0)
        std::printf("ratio: throughput %.2fx, p50 %.2fx, p99 %.2fx of the yardstick's\n",
                    ours.perSecond / theirs.perSecond, ours.p50Ms / theirs.p50Ms, ours.p99Ms / theirs.p99Ms);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A loaded machine may need a lower rate to stay below the clients' capacity.
    const int steadyRate = argc > 1 ? std::max(1, atoi(argv[1])) : defaultSteadyRate;
    // The number of seconds is kept at 1 or more.
    const int steadySeconds = argc > 2 ? std::max(1, atoi(argv[2])) : defaultSteadySeconds;
    compare("burst", burstEvents, 0, burstRounds);
    // Rounds are capped by the number of seconds, and events per round are rate × seconds /
    // rounds. The defaults give 50 × 20 / 4 = 250 events, about 5 s per round. With 2 s the
    // benchmark runs 2 rounds of 50 events.
    const int rounds = std::min(steadyRounds, steadySeconds);
    compare(qPrintable(QStringLiteral("steady %1 events/s for %2 s").arg(steadyRate).arg(steadySeconds)),
            steadyRate * steadySeconds / rounds, steadyRate, rounds);
    return 0;
}
