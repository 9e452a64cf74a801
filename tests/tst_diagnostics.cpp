/*
 * Checks two parts of DebugTools: the call history it keeps through PushCall and PopCall, and the
 * trace lines DebugLog hands to a sink. Qt Test runs a slot once per row of its matching _data
 * table, and traceLineFormat has no table, so it runs once. Each run builds its own DebugTools and
 * reads the output back through a TraceCapture or a sink of its own. The one thing the runs share
 * is the process's TZ variable, which localTimeStamp changes and puts back.
 */
#include "DebugTools.h"
#include "TraceCapture.h"

#include <QRegularExpression>
#include <QTest>

class TestDiagnostics : public QObject
{
    Q_OBJECT
  private slots:
    void callHistory_data();
    void callHistory();
    void escapes_data();
    void escapes();
    void localTimeStamp_data();
    void localTimeStamp();
    void traceLineFormat();
};

void TestDiagnostics::callHistory_data()
{
    QTest::addColumn<QStringList>("script"); // "+x" pushes x, "-" pops
    QTest::addColumn<int>("depth");
    // Every slot, including those above the current depth, so it can be longer than depth.
    QTest::addColumn<QStringList>("history");

    QTest::newRow("fresh") << QStringList{} << 0 << QStringList{""};
    QTest::newRow("pop on empty is harmless") << QStringList{"-", "-"} << 0 << QStringList{""};
    QTest::newRow("three pushes grow three slots")
        << QStringList{"+a", "+b", "+c"} << 3 << QStringList{"a", "b", "c"};
    QTest::newRow("pop then push overwrites the top slot")
        << QStringList{"+a", "+b", "+c", "-", "+d"} << 3 << QStringList{"a", "b", "d"};
    QTest::newRow("stale slots stay and the array never shrinks")
        << QStringList{"+a", "+b", "+c", "-", "-", "-"} << 0 << QStringList{"a", "b", "c"};
    // The third pop finds depth 0 and leaves it there, so +x lands in slot 0 while b stays behind
    // in slot 1.
    QTest::newRow("push after pops reuses slot 0")
        << QStringList{"+a", "+b", "-", "-", "-", "+x"} << 1 << QStringList{"x", "b"};
    QTest::newRow("grows one slot at a time past the old top")
        << QStringList{"+a", "-", "+b", "+c"} << 2 << QStringList{"b", "c"};
}

void TestDiagnostics::callHistory()
{
    QFETCH(QStringList, script);
    QFETCH(int, depth);
    QFETCH(QStringList, history);

    DebugTools debug;
    // Pushed before DebugInit so that the "fresh" row fails unless DebugInit resets the depth to 0
    // and the history to one empty slot.
    debug.PushCall(QStringLiteral("left over"));
    debug.DebugInit();
    for (const QString &op : script) {
        if (op == u"-")
            debug.PopCall();
        else
            debug.PushCall(op.mid(1));
    }
    QCOMPARE(debug.callDepth(), depth);
    QCOMPARE(debug.callHistory(), history);
}

void TestDiagnostics::escapes_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("CR LF") << "RD MR10000\r\n"
                           << "RD MR10000\\r\\n";
    QTest::newRow("unchanged") << "接続開始..."
                               << "接続開始...";
    QTest::newRow("LF CR order kept") << "\n\r"
                                      << "\\n\\r";
    QTest::newRow("every occurrence, from the first character") << "\ra\rb\n\n"
                                                                << "\\ra\\rb\\n\\n";
    QTest::newRow("a backslash is not special") << "a\\r"
                                                << "a\\r";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("terminal escape sequence") << "\x1B[2J\x1B]0;owned\x07"
                                              << "\\x1B[2J\\x1B]0;owned\\x07";
    // The explicit length 6 keeps the text after the NUL. The octal escape ends after three
    // digits, so the 2 is a character of its own, as it is after \x00 in the expected text.
    QTest::newRow("NUL, BS and DEL")
        << QString::fromLatin1("1\0002\b3\x7F", 6) << "1\\x002\\x083\\x7F";
    QTest::newRow("tab, VT, FF and the last C0 character") << "\t\v\f\x1F"
                                                           << "\\x09\\x0B\\x0C\\x1F";
    QTest::newRow("CR LF among other controls") << "E1\x1B\r\n"
                                                << "E1\\x1B\\r\\n";
    QTest::newRow("C1 CSI, first and last C1 character") << "\u009B2J\u0080\u009F"
                                                         << "\\u009B2J\\u0080\\u009F";
    QTest::newRow("C1 among C0 and CR LF") << "\x1B\u0085\r\n"
                                           << "\\x1B\\u0085\\r\\n";
    // Space and ~ border the C0 range and DEL, and U+00A0 is the first character after C1.
    QTest::newRow("printable neighbours stay") << " ~\u00A0\u00FF\u3000"
                                               << " ~\u00A0\u00FF\u3000";
    QTest::newRow("line and paragraph separators") << "a\u2028b\u2029"
                                                   << "a\\u2028b\\u2029";
    QTest::newRow("bidirectional embeddings and overrides, first and last")
        << "\u202A1\u202E.gpj"
        << "\\u202A1\\u202E.gpj";
    QTest::newRow("bidirectional isolates, first and last") << "\u2066x\u2069"
                                                            << "\\u2066x\\u2069";
    // U+2028 to U+202E is one unbroken escaped run, so U+2027 and U+202F are its outer neighbours;
    // U+2065 and U+206A enclose the isolates.
    QTest::newRow("their neighbours stay") << "\u2027\u202F\u2065\u206A"
                                           << "\u2027\u202F\u2065\u206A";
}

void TestDiagnostics::escapes()
{
    QFETCH(QString, message);
    QFETCH(QString, escaped);
    DebugTools debug;
    TraceCapture trace(debug);
    debug.DebugLog(message);
    // Comparing the whole list also requires one message to give one entry, even with line breaks
    // in it.
    QCOMPARE(trace.messages, QStringList{escaped});
}

void TestDiagnostics::localTimeStamp_data()
{
    // POSIX TZ strings count hours west of UTC as positive, so JST-9 is nine hours ahead.
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("UTC") << QByteArray("UTC0");
    QTest::newRow("nine hours east") << QByteArray("JST-9");
    QTest::newRow("five hours forty-five east") << QByteArray("NPT-5:45");
    QTest::newRow("three and a half hours west") << QByteArray("NST3:30");
}

// The stamp is built from a cached offset, not by the C library per line; it must still be the
// local time of the zone in force.
void TestDiagnostics::localTimeStamp()
{
    QFETCH(QByteArray, zone);
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", zone);
    DebugTools debug;
    TraceCapture trace(debug);
    const QTime before = QTime::currentTime();
    debug.DebugLog(QStringLiteral("x"));
    const QTime after = QTime::currentTime();
    // Restored before the first check, because a failing check returns at once and would leave the
    // zone changed for later tests. A null value means TZ was unset, which differs from set but
    // empty.
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    QCOMPARE(trace.lines.size(), 1);
    const QTime stamp = QTime::fromString(trace.lines[0].left(8), QStringLiteral("HH:mm:ss"));
    QVERIFY2(stamp.isValid(), qPrintable(trace.lines[0]));
    // The stamp has whole seconds: one of 12:00:05 taken after a reading of 12:00:05.700 would
    // otherwise seem too early.
    const QTime from(before.hour(), before.minute(), before.second());
    // With from at 23:59:59 and after just past 00:00:00, a stamp on either side of midnight
    // passes.
    const bool inside = from <= after ? stamp >= from && stamp <= after
                                      : stamp >= from || stamp <= after; // across midnight
    QVERIFY2(inside,
             qPrintable(trace.lines[0] + u' ' + before.toString() + u' ' + after.toString()));
}

void TestDiagnostics::traceLineFormat()
{
    DebugTools debug;
    QString line;
    debug.setSink([&](const QString &l) { line = l; });
    debug.DebugLog(QStringLiteral("hello"));
    // Anchored so the whole line must match, with nothing before the stamp or after the message.
    const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral(R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d hello)")));
    QVERIFY2(form.match(line).hasMatch(), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
