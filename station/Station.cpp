#include "Station.h"

#include "DebugTools.h"
#include "HostLinkCodes.h"
#include "PLCHostLink.h"
#include "PictureName.h"
#include "PictureService.h"
#include "PollCycle.h"
#include "Preloader.h"
#include "QtSocketControl.h"
#include "ReadFailure.h"
#include "StandardError.h"
#include "StationHistory.h"
#include "TraceFilter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTime>

namespace {

HostLinkLimits linkLimits(const StationOptions &options)
{
    HostLinkLimits limits;
    limits.connectTimeoutMs = options.connectTimeoutMs.value_or(limits.connectTimeoutMs);
    return limits;
}

// The history records each shown file's digest, taken where the file is read.
PictureLimits pictureLimits(PictureLimits limits, const StationServices &services)
{
    limits.fileDigest = services.history != nullptr;
    return limits;
}

} // namespace

// What the station owns and hides from its header, so that its users need none of the host
// link's or the trace's headers. Declared in the order they are built: the platform services
// first, as everything after them uses them.
struct Station::Parts {
    Parts(Station &station, const StationServices &services, const StationOptions &options)
        : ownSocket(services.socket ? nullptr : std::make_unique<QtSocketControl>()),
          ownPump(services.pump ? nullptr : std::make_unique<QtEventPump>()),
          ownTicks(services.ticks ? nullptr : std::make_unique<QtTickCounter>()),
          Winsock1(services.socket ? services.socket : ownSocket.get()),
          pump(services.pump ? *services.pump : *ownPump),
          ticks(services.ticks ? *services.ticks : *ownTicks),
          errorOutput(services.errorOutput ? services.errorOutput : writeLineToStandardError),
          pictureName(PictureName::parse(options.pictureName).value_or(PictureName())),
          trace(
              options.trace, errorOutput,
              [this](const QString &message) { debug.DebugLog(message); }, ticks),
          link(debug, pump, ticks, linkLimits(options)),
          poll([&station](const QString &device,
                          qint32 &value) { return station.readDevice(device, value); },
               options.triggerMode == TriggerMode::Change),
          pictures(services.pictureRunner, {}, pictureLimits(services.pictureLimits, services)),
          history(services.history),
          preloader(options.preload
                        ? std::make_unique<Preloader>(pictures, pictureName, services.folderWatcher)
                        : nullptr)
    {
        if (options.cacheMemoryMiB)
            pictures.setCacheBudget(qint64(*options.cacheMemoryMiB) * 1024 * 1024);
    }

    std::unique_ptr<SocketControl> ownSocket;
    std::unique_ptr<EventPump> ownPump;
    std::unique_ptr<TickCounter> ownTicks;
    SocketControl *Winsock1;
    EventPump &pump;
    TickCounter &ticks;
    std::function<void(const QString &line)> errorOutput;
    const PictureName pictureName;

    DebugTools debug;
    TraceFilter trace;
    PLCHostLink link;
    PollCycle poll;
    PictureService pictures;
    std::shared_ptr<StationHistory> history; // with --history only
    std::unique_ptr<Preloader> preloader;    // --preload only
};

Station::Station(const StationServices &services, const StationOptions &options, QObject *parent)
    : QObject(parent), m_options(options),
      m_parts(std::make_unique<Parts>(*this, services, options)),
      m_fallbacks(services.fallbackPictures), m_timeOfDay(services.timeOfDay)
{
    // Every trace line is written as DebugTools writes it unless the level asks for less.
    if (m_options.trace != TraceLevel::All)
        m_parts->debug.setSink([this](const QString &line) { m_parts->trace.write(line); });
    m_parts->link.setConnectionMode(m_options.connection);
    connect(&m_parts->pictures, &PictureService::ready, this, &Station::showLoaded);
    connect(&m_parts->pictures, &PictureService::preloadDone, this,
            [this](const PictureRequest &, const PictureResult &load, PictureCache::Held held) {
                emit picturePreloaded(
                    load, load.reason == RefusalReason::None && held == PictureCache::Held::Yes,
                    m_parts->pictures.preloaded().bytes);
            });
    // Its own timer: a read that waits out its time-out holds back the poll ticks, not this.
    m_offlineTimer.setSingleShot(true);
    m_offlineTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_offlineTimer, &QTimer::timeout, this, &Station::Offline_Timer);
    if (StationHistory *history = m_parts->history.get()) {
        connect(this, &Station::pollingChanged, this,
                [history](bool polling, int ms) { history->pollingChanged(polling, ms); });
        connect(this, &Station::readFinished, this,
                [history](qint32 code) { history->readFinished(code); });
        connect(this, &Station::pictureDelivered, this,
                [history](qint32 number, const PictureResult &load, const PictureRequest &request) {
                    history->pictureDelivered(number, request, load);
                });
        connect(this, &Station::offlineCovered, this, [history] { history->offlineCovered(); });
        connect(this, &Station::offlineUncovered, this, [history] { history->offlineUncovered(); });
        connect(this, &Station::acknowledgementTaken, this, [this, history](qint32 number) {
            history->acknowledgement(StationHistory::Acknowledgement::Taken, number,
                                     m_options.ackDevice.value_or(QString()));
        });
        connect(this, &Station::writeFinished, this, [history](const PlcWrite &write) {
            const std::optional<qint32> code =
                write.code == HL_OK ? std::nullopt : std::optional<qint32>(write.code);
            if (write.role == WriteRole::Acknowledgement)
                history->acknowledgement(code ? StationHistory::Acknowledgement::Failed
                                              : StationHistory::Acknowledgement::Written,
                                         write.pictureNumber, write.device, code);
            else
                history->shownWrite(!code, write.value, write.device, code);
        });
        // From the writer's thread; this outlives the writer, whose thread ends first.
        history->writer().setFailingChanged([this] {
            QMetaObject::invokeMethod(this, &Station::historyFailingChanged, Qt::QueuedConnection);
        });
        // It was opened before the station existed and may be failing already.
        QMetaObject::invokeMethod(this, &Station::historyFailingChanged, Qt::QueuedConnection);
    }
}

Station::~Station() = default;

DebugTools &Station::debugTools()
{
    return m_parts->debug;
}

TickCounter *Station::ticks()
{
    return &m_parts->ticks;
}

quint32 Station::now()
{
    return m_parts->ticks.now();
}

PLCHostLink &Station::hostLink()
{
    return m_parts->link;
}

void Station::closeHistory()
{
    // A disk that hangs must not hold the end of the program for long.
    if (m_parts->history)
        m_parts->history->close(std::chrono::seconds(2));
}

HistoryCounts Station::historyCounts() const
{
    return m_parts->history ? m_parts->history->writer().counts() : HistoryCounts{};
}

// Traced once as writing starts to fail and once as it works again; polling goes on either way.
void Station::historyFailingChanged()
{
    const QString failing = historyCounts().failing;
    if (failing == m_historyFailing)
        return;
    const TraceFilter::OutsideReads outside(m_parts->trace);
    if (failing.isEmpty())
        m_parts->debug.DebugLog(QStringLiteral("履歴ファイルへの書き込みを再開しました(") +
                                m_parts->history->path() + u')');
    else if (m_historyFailing.isEmpty())
        m_parts->debug.DebugLog(QStringLiteral("履歴ファイルに書き込めません(") +
                                m_parts->history->path() + QStringLiteral(", ") + failing + u')');
    m_historyFailing = failing;
    announceStatus();
}

bool Station::triggerLatched() const
{
    return m_parts->poll.latched();
}

bool Station::init()
{
    m_parts->debug.DebugInit();
    if (m_parts->link.hlInit(m_parts->Winsock1) != HL_OK) {
        // Nobody would dismiss a box at an unattended station; a service manager sees the status.
        if (m_options.unattended)
            m_parts->errorOutput(QStringLiteral("pictlink: %1 (%2)")
                                     .arg(kInitFailed)
                                     .arg(m_parts->link.linkLastError()));
        return false;
    }
    m_running = false;
    m_parts->poll.restart();
    return true;
}

void Station::setDrawnBox(std::function<DrawnBox()> box)
{
    m_box = std::move(box);
}

void Station::startPolling(const QString &host, qint32 port)
{
    m_running = true;
    m_parts->poll.restart();
    m_parts->Winsock1->setRemoteHost(host);
    m_parts->Winsock1->setRemotePort(port);
    m_failure.clear();
    emit pollingChanged(true, intervalMs());
    announceStatus();
}

void Station::stopPolling()
{
    m_running = false;
    m_parts->poll.restart();
    m_failure.clear();
    emit pollingChanged(false, intervalMs());
    announceStatus();
    // Reads that are not made are not failing; the offline picture, if shown, stays until one
    // succeeds.
    m_failingSince.reset();
    m_offlineTimer.stop();
    // A read or write in progress keeps its connection to its end; the tick closes it then.
    if (!inExchange())
        m_parts->link.closeKeptConnection();
}

void Station::stopForExit()
{
    m_ending = true;
    stopPolling();
    // The wait loop, or the connect attempt, ends at its next pass instead of running out its
    // time-out, and reports nothing: it did not fail.
    if (inExchange())
        m_parts->link.endForExit();
}

bool Station::inExchange() const
{
    return m_parts->poll.inTick() || m_writing;
}

Station::Tick Station::tick(const QString &triggerDevice, const QString &pictureDevice)
{
    // A write is one exchange on the link like a read: a tick due while it waits is skipped,
    // never refused as busy.
    if (m_writing)
        return {};
    // A silent PLC then costs one failure per time-out rather than a refused read per tick; at
    // a short interval a read easily outlasts a tick, and a connect limit above the interval
    // would have each tick take over the previous tick's connect attempt, for ever.
    const bool skipNested =
        m_options.unattended || m_options.intervalMs || m_options.connectTimeoutMs;
    if (skipNested && m_parts->poll.inTick())
        return {};
    const PollCycle::Step step = m_parts->poll.tick(triggerDevice, pictureDevice);
    // A read the exit cut off (it closed the connection) is not a failure of the PLC to report.
    const bool failed = step.failed() && !m_ending;
    Tick result;
    if (failed) {
        m_failure = readFailedWithCode(m_parts->link.linkLastError());
        announceStatus();
        if (m_ackWrite)
            setAckState(AckState::NotSent);
    }
    if (failed && m_options.unattended) {
        const QString when = timeOfDay();
        if (m_outageSince.isEmpty())
            m_outageSince = when;
        const qint32 code = m_parts->link.linkLastError();
        const QString meaning = hostLinkErrorText(code);
        // A refused or failed connect says why; a time-out (513) is its own reason.
        const ConnectCauseTexts *cause =
            code == HLE_CONNECT ? connectCauseTexts(m_parts->link.connectCause()) : nullptr;
        const QString why = !cause ? QString()
                            : m_options.language == Language::English
                                ? QString::fromUtf8(cause->english)
                                : QString::fromUtf16(cause->japanese);
        const QString coded = kReadFailed + u'(' + QString::number(code);
        const QString detail = QString::number(code) +
                               (meaning.isEmpty() ? QString() : u' ' + meaning) +
                               (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
        setLinkStatus(
            when + u' ' + coded + (why.isEmpty() ? QString() : u' ' + why) + u')',
            tr("%1 から デバイスデータの読み込みに失敗しました。(%2)").arg(m_outageSince, detail));
        // As a Stop would: a trigger still at 1 when the PLC answers again shows its picture.
        m_parts->poll.clearLatch();
        noteReadFailure();
    } else if (failed) {
        result.failureToShow = true;
    } else if (step.outcome == PollCycle::Outcome::ShowPicture) {
        result.picture = step.pictureNumber;
        // A newer number: what was waiting to be written about the picture on the screen no
        // longer applies, so a late retry never stands for the next picture.
        dropAcknowledgement();
        m_shownWrite.reset();
    }
    // After this tick's reads, unless they failed, and never inside an outer tick's read.
    if (!step.failed() && m_running && !m_ending && !m_parts->poll.inTick())
        sendWrites();
    // Stopped during this tick. A failure to box waits for the window's Stop after the box, which
    // closes the connection then.
    if (!result.failureToShow && !m_running && !inExchange())
        m_parts->link.closeKeptConnection();
    return result;
}

qint32 Station::readDevice(const QString &device, qint32 &value)
{
    m_parts->trace.beginRead();
    // Finer than the tick counter: a read on loopback takes a fraction of a millisecond.
    QElapsedTimer reading;
    reading.start();
    const qint32 result = m_parts->link.hlReadDevice(device, value);
    if (result != HL_OK && m_ending) { // cut off by the exit, not a failed read
        m_parts->trace.dropRead();
        return result;
    }
    const PLCHostLink &link = m_parts->link;
    m_parts->trace.endRead(result == HL_OK, link.linkLastError());
    if (result == HL_OK)
        emit readFinished(HL_OK, reading.nsecsElapsed(), ConnectCause::None);
    else
        emit readFinished(link.linkLastError(), reading.nsecsElapsed(), link.connectCause());
    if (result == HL_OK) {
        m_outageSince.clear();
        setLinkStatus(QString(), QString());
        endOutage();
        m_failure.clear();
        announceStatus();
    }
    return result;
}

QString Station::timeOfDay() const
{
    return m_timeOfDay ? m_timeOfDay() : QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

QString Station::stationStatus() const
{
    const QString status = !m_failure.isEmpty() ? m_failure
                           : m_running          ? QStringLiteral("polling")
                                                : QStringLiteral("idle");
    if (m_historyFailing.isEmpty())
        return status;
    return status + QStringLiteral("; history not written: ") + m_historyFailing;
}

void Station::announceStatus()
{
    const QString status = stationStatus();
    if (status == m_announced)
        return;
    m_announced = status;
    emit stationStatusChanged(status);
}

void Station::setLinkStatus(const QString &statusLine, const QString &bannerText)
{
    if (statusLine == m_statusLine && bannerText == m_linkBanner)
        return;
    m_statusLine = statusLine;
    m_linkBanner = bannerText;
    emit linkStatusChanged(statusLine, bannerText);
}

void Station::noteReadFailure()
{
    if (m_fallbacks.offline.isNull() || m_failingSince)
        return;
    m_failingSince = m_parts->ticks.now();
    m_offlineTimer.start(m_options.offlineAfterSeconds * 1000);
    if (m_options.offlineAfterSeconds == 0)
        Offline_Timer();
}

void Station::Offline_Timer()
{
    if (!m_failingSince)
        return;
    // Unsigned: right across the counter's wrap.
    const quint32 failingFor = m_parts->ticks.now() - *m_failingSince;
    const quint32 after = quint32(m_options.offlineAfterSeconds) * 1000;
    if (failingFor < after) { // a timer may fire early
        m_offlineTimer.start(int(after - failingFor));
        return;
    }
    m_offlineTimer.stop();
    coverWithOffline();
}

void Station::coverWithOffline()
{
    const DrawnBox box = m_box ? m_box() : DrawnBox{};
    const QImage placed = m_fallbacks.offline.placed(box.size, box.scale);
    // A box with no pixels gets no picture, and is not covered again when it grows.
    m_offlineShown = !placed.isNull();
    emit offlineCovered(placed, box.scale);
}

void Station::endOutage()
{
    m_failingSince.reset();
    m_offlineTimer.stop();
    if (m_offlineShown) {
        m_offlineShown = false;
        emit offlineUncovered();
    }
}

// The picture is decoded off the window thread; until it is ready the box keeps the previous
// one, and the poll cycle goes on.
void Station::showPicture(const QString &folder, qint32 pictureNumber)
{
    ++m_pictureSerial;
    m_shownWrite.reset(); // a newer picture asked for
    m_requestedPicture = pictureNumber;
    m_deliveryPending = true;
    m_shownPath = folder + QDir::separator() +
                  QDir::toNativeSeparators(m_parts->pictureName.fileName(pictureNumber));
    requestShownPicture();
}

void Station::boxChanged()
{
    requestShownPicture();
    preloadForTheBox();
}

void Station::setPictureFolder(const QString &folder)
{
    m_pictureFolder = folder;
    preloadForTheBox();
}

void Station::preloadForTheBox()
{
    if (!m_parts->preloader || !m_box || m_pictureFolder.isEmpty())
        return;
    const DrawnBox box = m_box();
    m_parts->preloader->show(m_pictureFolder, box.size, box.scale);
}

void Station::requestShownPicture()
{
    // The offline picture, if it covers the box, is placed anew for the box as it is now.
    if (m_offlineShown)
        coverWithOffline();
    if (m_shownPath.isEmpty() || !m_box)
        return;
    const DrawnBox box = m_box();
    if (box.size.isEmpty())
        return; // a window shrunk to nothing; asked again when it has a size
    m_parts->pictures.request({m_shownPath, box.size, box.scale});
}

void Station::showLoaded(const PictureRequest &request, const PictureResult &load)
{
    const QString &path = request.path;
    if (m_deliveryPending) {
        m_deliveryPending = false;
        m_deliveredSerial = m_pictureSerial;
        m_deliveredNumber = m_requestedPicture;
        m_deliveredRequest = request;
        m_deliveredRefused = load.image.isNull();
        emit pictureDelivered(m_requestedPicture, load, request);
    }
    if (load.image.isNull()) {
        // The banner of the picture layout shows this message also when the stand-in is shown.
        const QString message = tr("画像を表示できません: %1").arg(path);
        emit pictureRefused(message,
                            m_fallbacks.missing.isNull()
                                ? QImage()
                                : m_fallbacks.missing.placed(request.size, request.scale),
                            request.scale);
        const TraceFilter::OutsideReads outside(m_parts->trace);
        m_parts->debug.DebugLog(QStringLiteral("画像を表示できません(") + path +
                                QStringLiteral(", ") + load.error + u')');
        return;
    }
    emit pictureReady(load.image, request.scale);
}

void Station::picturePainted()
{
    if (m_deliveredSerial == m_paintedSerial || m_offlineShown)
        return;
    m_paintedSerial = m_deliveredSerial;
    m_paintedNumber = m_deliveredNumber;
    emit picturePaintedFirst(m_paintedNumber, m_deliveredRefused, m_deliveredRequest);
    m_ackWrite.reset();
    m_ackable = !m_deliveredRefused;
    setAckState(AckState::None);
    if (m_options.shownDevice)
        queueWrite({WriteRole::Shown, *m_options.shownDevice,
                    m_deliveredRefused ? m_options.shownNone : qint64(m_paintedNumber),
                    m_paintedNumber});
}

void Station::acknowledge()
{
    if (!m_options.ackDevice || !m_ackable || m_offlineShown || m_ackState != AckState::None)
        return;
    setAckState(AckState::Sending);
    emit acknowledgementTaken(m_paintedNumber);
    queueWrite({WriteRole::Acknowledgement, *m_options.ackDevice, 1, m_paintedNumber});
}

void Station::queueWrite(const PlcWrite &write)
{
    if (!formatHolds(deviceFormat(write.device), write.value)) {
        const TraceFilter::OutsideReads outside(m_parts->trace);
        m_parts->debug.DebugLog(QStringLiteral("デバイスの形式に収まらない値です(%1, %2)")
                                    .arg(write.device)
                                    .arg(write.value));
        PlcWrite refused = write;
        refused.code = kWriteOutOfRange;
        emit writeFinished(refused);
        return;
    }
    (write.role == WriteRole::Shown ? m_shownWrite : m_ackWrite) = write;
}

void Station::dropAcknowledgement()
{
    m_ackWrite.reset();
    m_ackable = false;
    setAckState(AckState::None);
}

void Station::setAckState(AckState state)
{
    if (state == m_ackState)
        return;
    m_ackState = state;
    emit ackStateChanged(state);
}

// One exchange at a time, the shown device first; a failure leaves that write and the ones
// after it for the next tick, as the link is most likely down.
void Station::sendWrites()
{
    m_writing = true;
    for (std::optional<PlcWrite> *pending : {&m_shownWrite, &m_ackWrite}) {
        if (!*pending || !m_running)
            continue;
        PlcWrite write = **pending;
        const bool ack = write.role == WriteRole::Acknowledgement;
        if (ack)
            setAckState(AckState::Sending);
        m_parts->trace.beginRead();
        PLCHostLink &link = m_parts->link;
        const qint32 result =
            ack ? link.hlSetBit(write.device) : link.hlWriteDevice(write.device, write.value);
        m_parts->trace.endRead(result == HL_OK, link.linkLastError());
        if (m_ending)
            break; // cut off by the exit
        // The wait ran the event loop: a newer picture may have replaced or dropped the write.
        const bool current = *pending && (*pending)->value == write.value &&
                             (*pending)->pictureNumber == write.pictureNumber;
        write.code = result == HL_OK ? HL_OK : link.linkLastError();
        if (current && result == HL_OK)
            pending->reset();
        emit writeFinished(write);
        if (ack && current)
            setAckState(result == HL_OK ? AckState::Done : AckState::NotSent);
        if (result != HL_OK) {
            if (m_ackWrite)
                setAckState(AckState::NotSent);
            break;
        }
    }
    m_writing = false;
}
