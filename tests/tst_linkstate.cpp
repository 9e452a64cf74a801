#include "HostLinkFakes.h"

#include <QTest>

class TestLinkState : public QObject
{
    Q_OBJECT
  private slots:
    void initSucceeds();
    void initFailure_data();
    void initFailure();
    void lastErrorSurvivesSuccess();
    void deviceNames_data();
    void deviceNames();
    void errorTexts_data();
    void errorTexts();
};

void TestLinkState::initSucceeds()
{
    FakeClock clock;
    FakePump pump(clock);
    FakeSocket socket;
    DebugTools debug;
    TraceCapture trace(debug);
    PLCHostLink link(debug, pump, clock);
    link.SetLinkError(HLE_BUSY);
    debug.PushCall(QStringLiteral("outer"));

    QCOMPARE(link.hlInit(&socket), HL_OK);
    QCOMPARE(link.linkLastError(), 0);
    QVERIFY(!link.linkBusy());
    QCOMPARE(link.linkSocket(), &socket);
    QCOMPARE(debug.callDepth(), 1);
    QCOMPARE(debug.callHistory().value(1), QStringLiteral("hlInit"));
    QCOMPARE(socket.protocol, 0);
    QCOMPARE(socket.remoteHost(), QStringLiteral("192.168.0.10"));
    QCOMPARE(socket.remotePort(), 8501);
    QCOMPARE(socket.connects, 0);
    QCOMPARE(trace.messages, QStringList{QStringLiteral("上位リンクの初期化に成功しました")});
}

void TestLinkState::initFailure_data()
{
    QTest::addColumn<int>("failStep");
    QTest::addColumn<bool>("withSocket");
    QTest::newRow("protocol refused") << 0 << true;
    QTest::newRow("remote port refused") << 1 << true;
    QTest::newRow("no socket given") << -1 << false;
}

void TestLinkState::initFailure()
{
    QFETCH(int, failStep);
    QFETCH(bool, withSocket);
    FakeClock clock;
    FakePump pump(clock);
    FakeSocket socket;
    socket.failStep = failStep;
    DebugTools debug;
    TraceCapture trace(debug);
    PLCHostLink link(debug, pump, clock);

    QCOMPARE(link.hlInit(withSocket ? &socket : nullptr), HL_FAILED);
    QCOMPARE(link.linkLastError(), HLE_INIT);
    QCOMPARE(debug.callDepth(), 0);
    QCOMPARE(trace.messages,
             QStringList{QStringLiteral("上位リンクモジュールの初期化に失敗しました")});
}

void TestLinkState::lastErrorSurvivesSuccess()
{
    HostLinkRig rig;
    qint32 value = 0;
    QCOMPARE(rig.link.hlReadDevice(QStringLiteral("dm1"), value), HL_FAILED);
    QCOMPARE(rig.link.linkLastError(), HLE_DEVICE_NAME);
    rig.peer.answer("7\r\n");
    QCOMPARE(rig.link.hlReadDevice(QStringLiteral("DM1"), value), HL_OK);
    QCOMPARE(value, 7);
    QCOMPARE(rig.link.linkLastError(), HLE_DEVICE_NAME);
}

void TestLinkState::deviceNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    for (const char *name : {"MR10000", "DM1000", "DM1000.U", "DM0.S", "TC1.D", "EM2.L", "W1F.H",
                             "100", "B1F", "ABC", "R0", "VM9"})
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    const QList<std::pair<const char *, QString>> invalid{
        {"lower case", "mr10000"},
        {"unknown suffix", "DM1000.X"},
        {"type without number", "DM"},
        {"empty", ""},
        {"trailing LF", "MR10000\n"},
        {"trailing CR", "MR10000\r"},
        {"second command", "MR1 WR DM0 1"},
        {"lower-case hex digit", "B1f"},
        {"full width", QString::fromUtf8("ＭＲ１")},
        {"full-width digit", QString::fromUtf8("DM１")},
        {"leading space", " DM1"},
        {"suffix without letter", "DM1."},
        {"two suffixes", "DM1.U.S"},
        {"unknown type", "XX1"},
    };
    for (const auto &[label, name] : invalid)
        QTest::newRow(label) << name << false;
}

void TestLinkState::deviceNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    HostLinkRig rig;
    rig.peer.answer("1\r\n");
    qint32 value = 5;
    const qint32 result = rig.link.hlReadDevice(name, value);
    QCOMPARE(result, valid ? HL_OK : HL_FAILED);
    QCOMPARE(rig.link.linkLastError(), valid ? 0 : HLE_DEVICE_NAME);
    // Nothing unchecked reaches the wire: an invalid name opens no connection.
    QCOMPARE(rig.socket.connects, valid ? 1 : 0);
    QCOMPARE(rig.socket.sent,
             valid ? QList<QByteArray>{"RD " + name.toLatin1() + "\r"} : QList<QByteArray>{});
    if (!valid) {
        QCOMPARE(rig.trace.messages,
                 QStringList{QStringLiteral("指定されたデバイス名が不正です(hlReadDevice, ") +
                             DebugTools::escapeMessage(name) + u')'});
    }
}

void TestLinkState::errorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("256") << 256 << QStringLiteral("ソケットがありません");
    QTest::newRow("257") << 257 << QStringLiteral("上位リンクの初期化に失敗しました");
    QTest::newRow("512") << 512 << QStringLiteral("接続に失敗");
    QTest::newRow("513") << 513 << QStringLiteral("接続要求がタイムアウトしました");
    QTest::newRow("514") << 514 << QStringLiteral("前の読み込みが応答を待っています");
    QTest::newRow("515") << 515 << QStringLiteral("データの送信に失敗しました");
    QTest::newRow("516") << 516 << QStringLiteral("応答待機中にコネクション異常");
    QTest::newRow("517") << 517 << QStringLiteral("応答がタイムアウトしました");
    QTest::newRow("518") << 518 << QStringLiteral("応答が長すぎます");
    QTest::newRow("519") << 519 << QStringLiteral("応答全体の受信がタイムアウトしました");
    QTest::newRow("768") << 768 << QStringLiteral("指定されたデバイス名が不正です");
    QTest::newRow("769") << 769 << QStringLiteral("レスポンスがコマンドに対応していません");
    QTest::newRow("770") << 770 << QStringLiteral("レスポンスが不正です");
    QTest::newRow("771: E0") << 771 << QStringLiteral("エラーレスポンスが返されました(E0)");
    QTest::newRow("772: E1") << 772 << QStringLiteral("エラーレスポンスが返されました(E1)");
    QTest::newRow("783: E12") << 783 << QStringLiteral("エラーレスポンスが返されました(E12)");
    QTest::newRow("0: no error") << 0 << QString();
    QTest::newRow("520: not a code") << 520 << QString();
    QTest::newRow("258: not a code") << 258 << QString();
}

void TestLinkState::errorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(hostLinkErrorText(code), text);
}

QTEST_GUILESS_MAIN(TestLinkState)
#include "tst_linkstate.moc"
