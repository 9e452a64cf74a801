/*
 * Checks the host link's grammar functions without opening a connection: how a response line is
 * classed, what code, value and trace a read makes of it, how requests are spelled, and what kind
 * and write format a device name has. The table tests come in pairs: a _data slot fills the rows
 * and the slot of the same name runs once for each row. Tests that need the patterns compile their
 * own set first and stop if that fails, so no state passes from one test to another. Two tests
 * compare parts of the grammar with each other: the values matcher with its regular expression,
 * and the classifier with the list of read failure codes.
 */
#include "DebugTools.h"
#include "HostLinkGrammar.h"

#include <QTest>
#include <climits>

// The grammar as plain functions: response classes, and what a read's response line means.
class TestGrammar : public QObject
{
    Q_OBJECT
  private slots:
    void responseClasses_data();
    void responseClasses();
    void valuesFormIsThePattern_data();
    void valuesFormIsThePattern();
    void readResponses_data();
    void readResponses();
    void requests();
    void deviceKinds_data();
    void deviceKinds();
    void formatsHold_data();
    void formatsHold();
    void everyErrorResponseIsAListedReadCode();
};

// An error line's class is its digit, so E0 gives 0 and E6 gives 6, in the same int as the RESP_
// constants. The last test relies on this when it takes a class of zero or more as an accepted
// error digit.
void TestGrammar::responseClasses_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("responseClass");
    QTest::newRow("value") << "00012" << RESP_VALUE;
    QTest::newRow("signed value") << "+00012" << RESP_VALUE;
    QTest::newRow("negative") << "-1" << RESP_VALUE;
    // A tab alone does not make a list: the class stays RESP_VALUE, and it is
    // interpretReadResponse that answers such a line with a mismatch, as the row for the same text
    // in its own table shows.
    QTest::newRow("tab-separated values count as one by the form") << "1\t2" << RESP_VALUE;
    QTest::newRow("space-separated values") << "1 2 3" << RESP_VALUES;
    QTest::newRow("mixed separators with a space") << "1\t2 3" << RESP_VALUES;
    QTest::newRow("OK") << "OK" << RESP_OK;
    QTest::newRow("E0") << "E0" << 0;
    QTest::newRow("E6") << "E6" << 6;
    QTest::newRow("E3 is not an error form") << "E3" << RESP_INVALID;
    // In many regular expression engines a dollar sign also matches just before a final newline.
    // These three rows hold each form to the very end of the line.
    QTest::newRow("OK then LF does not match") << "OK\n" << RESP_INVALID;
    QTest::newRow("value then LF does not match") << "12\n" << RESP_INVALID;
    QTest::newRow("E1 then LF does not match") << "E1\n" << RESP_INVALID;
    QTest::newRow("lower-case ok") << "ok" << RESP_INVALID;
    QTest::newRow("leading space") << " 1" << RESP_INVALID;
    QTest::newRow("trailing space") << "1 " << RESP_INVALID;
    QTest::newRow("two spaces") << "1  2" << RESP_INVALID;
    QTest::newRow("empty") << "" << RESP_INVALID;
    QTest::newRow("sign alone") << "+" << RESP_INVALID;
    QTest::newRow("full-width digits") << QString::fromUtf8("１２") << RESP_INVALID;
    QTest::newRow("E10") << "E10" << RESP_INVALID;
    // Long lines, up to the response bound, get the class the grammar gives them (a regular
    // expression engine runs out of stack on these).
    const auto repeated = [](const char *unit, int n) {
        // Each unit ends in its separator and the last separator is chopped off, so n units of two
        // characters give 2n - 1 characters: 32768 of them give 65535. n must be at least 1, as
        // there is nothing to chop from an empty text.
        QString text;
        for (int i = 0; i < n; ++i)
            text += QString::fromLatin1(unit);
        return text.chopped(1);
    };
    QTest::newRow("1000 values") << repeated("1 ", 1000) << RESP_VALUES;
    QTest::newRow("30000 values") << repeated("1 ", 30000) << RESP_VALUES;
    QTest::newRow("32768 values: 65535 characters") << repeated("1 ", 32768) << RESP_VALUES;
    QTest::newRow("32768 tab-separated: one value by the form")
        << repeated("1\t", 32768) << RESP_VALUE;
    // The class depends on the form alone. Whether the number fits 32 bits is decided later, in
    // interpretReadResponse.
    QTest::newRow("65535 digits") << QString(65535, u'7') << RESP_VALUE;
    // The fault is the last of 60000 characters, so the matcher has to get through the whole line
    // before it can refuse it.
    QTest::newRow("30000 values, the last one bad") << repeated("1 ", 30000) + u'x' << RESP_INVALID;
    QTest::newRow("30000 values, two spaces in the middle")
        << repeated("1 ", 15000) + QStringLiteral("  ") + repeated("1 ", 15000) << RESP_INVALID;
}

// The number of lines grows as a power of the alphabet's size, which is why larger alphabets get a
// smaller maxLength: 4 characters up to length 7 make 21845 lines, 12 up to length 4 make 22621.
void TestGrammar::valuesFormIsThePattern_data()
{
    QTest::addColumn<QStringList>("alphabet");
    QTest::addColumn<int>("maxLength");
    QTest::newRow("signs, digits and spaces") << QStringList{"1", "+", "-", " "} << 7;
    QTest::newRow("every whitespace and look-alike") << QStringList{"1",
                                                                    "-",
                                                                    " ",
                                                                    "\t",
                                                                    "\n",
                                                                    "\v",
                                                                    "\f",
                                                                    "\r",
                                                                    QString(QChar(0xA0)),
                                                                    QString(QChar(0x85)),
                                                                    QString(QChar(0x3000)),
                                                                    "x"}
                                                     << 4;
    // The slash and the colon are the ASCII neighbours of 0 and 9, so a digit range that is one
    // too wide at either end shows up here, as does a test that takes any Unicode digit.
    QTest::newRow("digits of other scripts")
        << QStringList{"0", "9", " ", "+", QString(QChar(0x660)), QString::fromUtf8("１"), "/", ":"}
        << 4;
}

// The values form is tested without the regular expression; over every short line built from
// the alphabet both must agree.
void TestGrammar::valuesFormIsThePattern()
{
    QFETCH(QStringList, alphabet);
    QFETCH(int, maxLength);
    HostLinkPatterns patterns;
    QVERIFY(patterns.compile());
    QList<QString> lines{QString()};
    // The list grows while it is walked: each line shorter than maxLength appends itself extended
    // by each character, starting from the empty line. The index and the copy of the line are
    // needed because append can move the list's storage.
    for (qsizetype from = 0; from < lines.size(); ++from) {
        const QString line = lines[from];
        QVERIFY2(matchesValuesForm(line) == patterns.values.match(line).hasMatch(),
                 qPrintable(DebugTools::escapeMessage(line)));
        if (line.size() < maxLength) {
            for (const QString &c : alphabet)
                lines.append(line + c);
        }
    }
    // Every other UTF-16 code unit as a separator, a value and a sign.
    for (char16_t u = 1; u != 0; ++u) {
        // The loop ends when u wraps from 65535 to 0, so code unit 0 itself is not tried. A lone
        // surrogate is left out because it is not well-formed UTF-16 text.
        if (QChar::isSurrogate(u))
            continue;
        const QString c(QChar{u});
        const QString one = QStringLiteral("1");
        // For a comma these are "1,2", ",", "1," and ",1": the unit between two values, alone,
        // after a value and before one.
        for (const QString &line : {one + c + u'2', c, one + c, c + one})
            QVERIFY2(matchesValuesForm(line) == patterns.values.match(line).hasMatch(),
                     qPrintable(QString::number(u, 16)));
    }
}

void TestGrammar::responseClasses()
{
    QFETCH(QString, line);
    QFETCH(int, responseClass);
    HostLinkPatterns patterns;
    QVERIFY(patterns.compile());
    QCOMPARE(classifyResponse(patterns, line), responseClass);
}

// A code of 0 means that the value was read; on each failing row the value must be 0 as well. The
// failure traces are built from one of three openings, the line as received and a closing
// parenthesis.
void TestGrammar::readResponses_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("trace");
    const QString mismatch =
        QStringLiteral("レスポンスがコマンドに対応していません(hlReadDevice, ");
    const QString invalid = QStringLiteral("レスポンスが不正です(hlReadDevice, ");
    const QString error = QStringLiteral("エラーレスポンスが返されました(hlReadDeice, ");
    QTest::newRow("value") << "+00012" << 0 << 12 << "デバイス値を取得 DM7->+00012";
    QTest::newRow("lowest 32-bit value")
        << "-2147483648" << 0 << INT_MIN << "デバイス値を取得 DM7->-2147483648";
    QTest::newRow("highest 32-bit value")
        << "2147483647" << 0 << INT_MAX << "デバイス値を取得 DM7->2147483647";
    // One above INT_MAX still has the form of a value, so it is refused as a bad response and not
    // as a mismatch. A mismatch is a well-formed line that does not answer a single read, such as
    // OK or two values.
    QTest::newRow("over 32 bits") << "2147483648" << HLE_BAD_RESPONSE << 0
                                  << invalid + "2147483648)";
    QTest::newRow("under 32 bits")
        << "-2147483649" << HLE_BAD_RESPONSE << 0 << invalid + "-2147483649)";
    QTest::newRow("tab-separated values")
        << "1\t2" << HLE_RESPONSE_MISMATCH << 0 << mismatch + "1\t2)";
    QTest::newRow("space-separated values")
        << "1 2" << HLE_RESPONSE_MISMATCH << 0 << mismatch + "1 2)";
    QTest::newRow("OK") << "OK" << HLE_RESPONSE_MISMATCH << 0 << mismatch + "OK)";
    // The digit is added to HLE_ERROR_RESPONSE, so E0 gives that code itself and E6 gives it plus
    // 6. E3 is not an error form and falls under HLE_BAD_RESPONSE.
    QTest::newRow("E0") << "E0" << HLE_ERROR_RESPONSE << 0 << error + "E0)";
    QTest::newRow("E6") << "E6" << HLE_ERROR_RESPONSE + 6 << 0 << error + "E6)";
    QTest::newRow("E3") << "E3" << HLE_BAD_RESPONSE << 0 << invalid + "E3)";
    QTest::newRow("empty") << "" << HLE_BAD_RESPONSE << 0 << invalid + ")";
}

void TestGrammar::readResponses()
{
    QFETCH(QString, line);
    QFETCH(int, code);
    QFETCH(int, value);
    QFETCH(QString, trace);
    HostLinkPatterns patterns;
    QVERIFY(patterns.compile());
    const ReadReply reply = interpretReadResponse(patterns, QStringLiteral("DM7"), line);
    QCOMPARE(reply.code, code);
    QCOMPARE(reply.value, value);
    QCOMPARE(reply.trace, trace);
}

void TestGrammar::requests()
{
    QCOMPARE(readRequest(QStringLiteral("DM1000")), QStringLiteral("RD DM1000"));
    QCOMPARE(writeRequest(QStringLiteral("DM1001.S"), -12), QStringLiteral("WR DM1001.S -12"));
    // The suffix decides how the value is spelled: .H gives upper-case hexadecimal without a
    // prefix, so 255 becomes FF, while .S gives signed decimal.
    QCOMPARE(writeRequest(QStringLiteral("DM1001.H"), 255), QStringLiteral("WR DM1001.H FF"));
    QCOMPARE(setBitRequest(QStringLiteral("MR10001")), QStringLiteral("ST MR10001"));
    QCOMPARE(resetBitRequest(QStringLiteral("MR10001")), QStringLiteral("RS MR10001"));
    QCOMPARE(invalidDeviceNameTrace(QStringLiteral("hlReadDevice"), QStringLiteral("dm1")),
             QStringLiteral("指定されたデバイス名が不正です(hlReadDevice, dm1)"));
}

// Lets the table's columns and QFETCH carry a DeviceKind in a QVariant. The macro has to stand
// outside any class or function, ahead of the first use.
Q_DECLARE_METATYPE(DeviceKind)

void TestGrammar::deviceKinds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<DeviceKind>("kind");
    QTest::addColumn<QString>("format"); // what a write of the device is formatted as

    const auto bit = DeviceKind::Bit, word = DeviceKind::Word, neither = DeviceKind::Neither;
    for (const char *name : {"100", "R100", "B0", "MR10001", "LR5", "CR2", "VB1F"})
        QTest::newRow(name) << QString::fromLatin1(name) << bit << "U";
    for (const char *name :
         {"DM1001", "EM0", "FM3", "ZF9", "W1A", "TM2", "Z1", "AT0", "CM4", "VM5"})
        QTest::newRow(name) << QString::fromLatin1(name) << word << "U";
    for (const char *name : {"TC1", "TS1", "CC2", "CS2"})
        QTest::newRow(name) << QString::fromLatin1(name) << neither << "U";
    QTest::newRow("DM1001.S") << "DM1001.S" << word << "S";
    QTest::newRow("DM1001.D") << "DM1001.D" << word << "D";
    QTest::newRow("DM1001.L") << "DM1001.L" << word << "L";
    QTest::newRow("DM1001.H") << "DM1001.H" << word << "H";
    // The format comes from the name's suffix alone, as deviceFormat is not given the patterns. A
    // name that the grammar refuses therefore still yields U.
    QTest::newRow("outside the grammar") << "XX1" << neither << "U";
    QTest::newRow("lower case") << "dm1" << neither << "U";
}

// Which devices hold bits and which words, as the option checks and ST/RS need it, and the
// format a suffix names.
void TestGrammar::deviceKinds()
{
    QFETCH(QString, name);
    QFETCH(DeviceKind, kind);
    QFETCH(QString, format);
    HostLinkPatterns patterns;
    QVERIFY(patterns.compile());
    QCOMPARE(deviceKind(patterns, name), kind);
    QCOMPARE(QString(QChar(deviceFormat(name))), format);
}

// The limits are 64-bit because 4294967295 does not fit an int, and because the test also steps
// one beyond each end, as with INT_MIN - 1 for L.
void TestGrammar::formatsHold_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<qint64>("lowest");
    QTest::addColumn<qint64>("highest");
    QTest::newRow("U") << "U" << qint64(0) << qint64(65535);
    QTest::newRow("H") << "H" << qint64(0) << qint64(65535);
    QTest::newRow("S") << "S" << qint64(-32768) << qint64(32767);
    QTest::newRow("D") << "D" << qint64(0) << qint64(4294967295LL);
    QTest::newRow("L") << "L" << qint64(INT_MIN) << qint64(INT_MAX);
}

// Each format holds its range and nothing beyond either end.
void TestGrammar::formatsHold()
{
    QFETCH(QString, format);
    QFETCH(qint64, lowest);
    QFETCH(qint64, highest);
    const char16_t f = format.at(0).unicode();
    QVERIFY(formatHolds(f, lowest));
    QVERIFY(formatHolds(f, highest));
    QVERIFY(!formatHolds(f, lowest - 1));
    QVERIFY(!formatHolds(f, highest + 1));
}

// The list of codes a read can leave is what the metrics serve in advance; an error digit the
// grammar accepts but the list lacks would appear only once it happened.
void TestGrammar::everyErrorResponseIsAListedReadCode()
{
    HostLinkPatterns patterns;
    QVERIFY(patterns.compile());
    const auto listed = [](qint32 code) {
        return std::find(kReadFailureCodes.cbegin(), kReadFailureCodes.cend(), code) !=
               kReadFailureCodes.cend();
    };
    for (char digit = '0'; digit <= '9'; ++digit) {
        const QString line = QStringLiteral("E") + QLatin1Char(digit);
        const qint32 responseClass = classifyResponse(patterns, line);
        // The comparison works both ways. E6 is classed 6, so HLE_ERROR_RESPONSE + 6 must be
        // listed; a digit whose class is below zero must be missing from the list.
        QCOMPARE(listed(HLE_ERROR_RESPONSE + (digit - '0')), responseClass >= 0);
    }
}

QTEST_GUILESS_MAIN(TestGrammar)
#include "tst_grammar.moc"
