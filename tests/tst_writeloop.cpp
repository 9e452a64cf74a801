// The shipped window against the simulator, end to end over loopback: the shown device after
// each painted picture and for one that cannot be shown, the acknowledgement by a touch, a
// click and a key setting the bit once per picture while the demo waits for it, and change mode
// showing on each new value and not on a repeat. The simulator's log says what was written and
// read, so the test waits on its lines, never on a clock.

#include "Form1.h"
#include "PictureBox.h"
#include "PictureFixtures.h"
#include "PlcSimProcess.h"
#include "Station.h"
#include "WindowRig.h"

#include <QApplication>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

namespace {

// How many of the log's lines contain text.
int logged(const QStringList &lines, const QString &text)
{
    return int(lines.filter(text).size());
}

StationOptions against(const PlcSimProcess &plc, const QString &folder)
{
    StationOptions options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = QString::number(plc.port());
    options.dir = folder;
    options.start = options.unattended = true;
    options.intervalMs = 100;
    options.connection = ConnectionMode::Keep;
    return options;
}

// The numbers of the pictures the window painted, in order, each once.
struct Painted {
    explicit Painted(Station &station)
    {
        QObject::connect(&station, &Station::picturePaintedFirst,
                         [this](qint32 n, bool, const PictureRequest &) { numbers.append(n); });
    }
    QList<qint32> numbers;
};

// One request to the simulator on a connection of the test's own; its answer without CR LF.
QByteArray ask(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(PlcSimProcess::kTimeoutMs))
        return "not connected";
    socket.write(request + '\r');
    QByteArray answer;
    while (!answer.endsWith("\r\n") && socket.waitForReadyRead(PlcSimProcess::kTimeoutMs))
        answer += socket.readAll();
    return answer.chopped(qMin<qsizetype>(2, answer.size()));
}

} // namespace

class TestWriteLoop : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void shownDeviceHoldsThePaintedNumber();
    void acknowledgedByTouchClickAndKey();
    void changeModeShowsEachNewValue();

  private:
    QTemporaryDir m_dir;
};

void TestWriteLoop::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (int n : {1, 2})
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("%1.jpg").arg(n)),
                          qtJpeg(solidImage(colourOf(n), {200, 150}))));
}

// The demo cycles 1, 2, 3 (no such file), 1: after each paint the shown device holds the number,
// and 99 for the picture that cannot be shown.
void TestWriteLoop::shownDeviceHoldsThePaintedNumber()
{
    PlcSimProcess plc;
    QVERIFY2(plc.start({"--cycle", "0.6", "--pictures", "3"}), qPrintable(plc.error()));
    StationOptions options = against(plc, m_dir.path());
    options.shownDevice = QStringLiteral("DM1001");
    options.shownNone = 99;
    ShippedWindow window(options);
    Painted painted(window.station);
    QVERIFY(window.form.Form_Load());
    window.form.showStation();

    QStringList written;
    for (const char *expected : {"1", "2", "99", "1"}) {
        const QString line = QStringLiteral("write DM1001=") + QLatin1String(expected);
        const QStringList log = plc.logUntil(
            [&](const QStringList &lines) { return logged(lines, line) > written.count(line); });
        QVERIFY2(logged(log, line) > written.count(line), qPrintable(line));
        written.append(line);
        QCOMPARE(ask(plc.port(), "RD DM1001"), QByteArray(expected).rightJustified(5, '0'));
    }
    QCOMPARE(painted.numbers.mid(0, 4), (QList<qint32>{1, 2, 3, 1}));
    // Nothing but the painted pictures' numbers was written, in their order.
    const QStringList writes =
        plc.logUntil([](const QStringList &) { return true; }).filter(QStringLiteral(" write "));
    for (qsizetype i = 0; i < 4; ++i)
        QVERIFY2(writes.value(i).endsWith(written[i]), qPrintable(writes.join(u'\n')));
    QVERIFY(plc.stop());
}

// The demo waits for the acknowledgement before each next picture: a touch, a click and a key,
// each given twice, move it on three times, and the bit is set once per picture.
void TestWriteLoop::acknowledgedByTouchClickAndKey()
{
    PlcSimProcess plc;
    QVERIFY2(plc.start({"--cycle", "1", "--pictures", "2", "--wait-ack", "MR10001"}),
             qPrintable(plc.error()));
    StationOptions options = against(plc, m_dir.path());
    options.ackDevice = QStringLiteral("MR10001");
    options.layout = Layout::Picture;
    ShippedWindow window(options);
    Painted painted(window.station);
    QVERIFY(window.form.Form_Load());
    window.form.showStation();
    auto *box = window.form.findChild<PictureBox *>(QStringLiteral("Picture1"));
    static QPointingDevice *const touchScreen =
        QTest::createTouchDevice(); // lives as long as the program

    const QString set = QStringLiteral("write MR10001=1");
    for (int step = 0; step < 3; ++step) {
        QTRY_COMPARE_WITH_TIMEOUT(painted.numbers.size(), step + 1, 5000);
        const QPoint middle = box->rect().center();
        for (int twice = 0; twice < 2; ++twice) {
            if (step == 0) {
                QTest::touchEvent(&window.form, touchScreen).press(0, middle);
                QTest::touchEvent(&window.form, touchScreen).release(0, middle);
            } else if (step == 1) {
                QTest::mouseClick(window.form.windowHandle(), Qt::LeftButton, {}, middle);
            } else {
                QTest::keyClick(box, Qt::Key_Return);
            }
        }
        const QStringList log =
            plc.logUntil([&](const QStringList &lines) { return logged(lines, set) == step + 1; });
        QCOMPARE(logged(log, set), step + 1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(painted.numbers.size(), 4, 5000);
    QCOMPARE(painted.numbers, (QList<qint32>{1, 2, 1, 2}));
    QCOMPARE(logged(plc.logUntil([](const QStringList &) { return true; }), set), 3);
    QCOMPARE(window.station.ackState(), AckState::None); // the fourth is not acknowledged yet
    QVERIFY(plc.stop());
}

// Change mode: no trigger read; a picture at the first read, none for a value written again
// unchanged, one for each new value.
void TestWriteLoop::changeModeShowsEachNewValue()
{
    PlcSimProcess plc;
    QVERIFY2(plc.start({"--set", "DM1000=1"}), qPrintable(plc.error()));
    StationOptions options = against(plc, m_dir.path());
    options.triggerMode = TriggerMode::Change;
    ShippedWindow window(options);
    Painted painted(window.station);
    QVERIFY(window.form.Form_Load());
    window.form.showStation();
    QTRY_COMPARE_WITH_TIMEOUT(painted.numbers, QList<qint32>{1}, 5000);

    const QString read = QStringLiteral("< RD DM1000");
    const auto readsAfter = [&](int more) {
        const int now = logged(plc.logUntil([](const QStringList &) { return true; }), read);
        plc.logUntil([&](const QStringList &lines) { return logged(lines, read) >= now + more; });
    };
    for (const char *value : {"1", "2", "2", "1"}) {
        QCOMPARE(ask(plc.port(), QByteArray("WR DM1000 ") + value), QByteArray("OK"));
        readsAfter(3);
        QApplication::processEvents(); // the last picture's paint
    }
    QCOMPARE(painted.numbers, (QList<qint32>{1, 2, 1}));
    QCOMPARE(logged(plc.logUntil([](const QStringList &) { return true; }),
                    QStringLiteral("< RD MR10000")),
             0);
    QVERIFY(plc.stop());
}

QTEST_MAIN(TestWriteLoop)
#include "tst_writeloop.moc"
