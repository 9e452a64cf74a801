// --language en: every text of the station's own on the screen in English; the window's captions,
// its message boxes and the trace lines as they are in every language.

#include "Banner.h"
#include "PictureBox.h"
#include "PinHash.h"
#include "PinPad.h"
#include "ScreenLanguage.h"
#include "WindowRig.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

StationOptions englishPictureLayout()
{
    StationOptions options = pictureLayout();
    options.language = Language::English;
    options.maintenancePin = hashPin("2468");
    return options;
}

bool hasJapanese(const QString &text)
{
    static const QRegularExpression kana(
        QStringLiteral("[\\x{3040}-\\x{30FF}\\x{4E00}-\\x{9FFF}]"));
    return kana.match(text).hasMatch();
}

} // namespace

class TestLanguage : public QObject
{
    Q_OBJECT
  private slots:
    void theTranslationLoads();
    void everyOwnTextInEnglish();
};

void TestLanguage::theTranslationLoads()
{
    const ScreenLanguage english(Language::English);
    QVERIFY(english.loaded());
    QCOMPARE(QCoreApplication::translate("Form1", "画像に戻る"),
             QStringLiteral("Back to the picture"));
}

void TestLanguage::everyOwnTextInEnglish()
{
    const ScreenLanguage english(Language::English);
    WindowRig rig(englishPictureLayout());
    QVERIFY(rig.loadQuietly());
    QStringList trace;
    rig.station.debugTools().setSink([&](const QString &line) { trace.append(line); });
    rig.form.resize(1280, 1024);
    auto *banner = rig.form.findChild<Banner *>();
    QVERIFY(banner);
    QCOMPARE(rig.control<PictureBox>("Picture1")->waiting().at(1),
             QStringLiteral("Waiting for the PLC · connecting…"));

    rig.peer.refuseAfter(0);
    rig.form.Timer1_Timer();
    QCOMPARE(banner->text(), QStringLiteral("Since 08:00:00: reading the PLC's data failed (512 "
                                            "connection failed: connection refused)"));
    // The trace is read by log readers: as it always was.
    QVERIFY(std::any_of(trace.cbegin(), trace.cend(),
                        [](const QString &line) { return line.endsWith(u"接続に失敗"); }));

    rig.peer.acceptAfter(2);
    rig.peer.answerByDevice();
    rig.peer.replies = {{"MR10000", "1"}, {"DM1000", "404"}};
    rig.field("Txt_Dir")->setText(QDir::tempPath() + QStringLiteral("/no-such-folder"));
    rig.form.Timer1_Timer();
    deliverPostedPictures();
    QCOMPARE(banner->text(), QStringLiteral("Picture 404 cannot be shown"));
    QVERIFY2(rig.control<PictureBox>("Picture1")
                 ->message()
                 .startsWith(QStringLiteral("The picture cannot be shown: ")),
             qPrintable(rig.control<PictureBox>("Picture1")->message()));

    // The PIN pad.
    QApplication::setActiveWindow(&rig.form);
    QTest::keyClick(&rig.form, Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    const PinPad *pad = rig.form.pinPad();
    QVERIFY(pad->isVisible());
    QVERIFY(pad->key(QStringLiteral("Cancel")));
    for (const char *digit : {"1", "1", "1", "1", "OK"})
        QTest::mouseClick(pad->key(QLatin1String(digit)), Qt::LeftButton);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(pad->message()->text(), QStringLiteral("Wrong PIN (2 tries left)"));
    for (const QLabel *label : pad->findChildren<QLabel *>())
        QVERIFY2(!hasJapanese(label->text()), qPrintable(label->text()));
    for (const char *digit : {"2", "4", "6", "8", "OK"})
        QTest::mouseClick(pad->key(QLatin1String(digit)), Qt::LeftButton);
    QCoreApplication::sendPostedEvents();

    // Maintenance: its own button in English, the window's captions as drawn.
    QCOMPARE(rig.form.stationLayout(), Layout::Form);
    QCOMPARE(rig.control<QPushButton>("Cmd_BackToPicture")->text(),
             QStringLiteral("Back to the picture"));
    QCOMPARE(rig.control<QLabel>("Label3")->text(), QStringLiteral("参照ﾌｫﾙﾀﾞ"));
    QCOMPARE(rig.button()->text(), QStringLiteral("実行中..."));
    rig.timeOfDay = QStringLiteral("11:05:30");
    rig.button()->click(); // Stop
    rig.form.switchLayout();
    QCOMPARE(banner->text(), QStringLiteral("Stopped since 11:05:30"));
}

QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
