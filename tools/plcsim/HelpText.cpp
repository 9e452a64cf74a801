/*
 * Builds the reference part of the help output as one string: fixed text on commands, formats,
 * counts and errors, with a device list in the middle generated from deviceTypes(). The device
 * list follows the table, so a changed range or description shows up by itself. The fixed text
 * does not: its limits and error codes are typed in by hand and have to be edited together with
 * the code that enforces them. Nothing is kept between calls, and parseOptions appends the result
 * to the parser's own option list.
 */
#include "HelpText.h"

#include "Devices.h"

namespace plcsim {

namespace {

// Walks the device table once per storage kind, so types come out grouped under a shared heading
// and keep the table's order inside each group. A type has exactly one storage kind, so none is
// listed twice.
QString describeDevices()
{
    QString text;
    // This is the order of the groups in the help. A new Storage value has to be added here as
    // well as to the switch, or its devices would be missing from the text without any error.
    for (Storage storage : {Storage::Bit, Storage::Word, Storage::Long}) {
        switch (storage) {
        case Storage::Bit:
            text += QStringLiteral(
                "  Bit devices hold 0 or 1 and read as \"0\" or \"1\"; a format suffix on them is\n"
                "  rejected with E1, and writes accept only 0 or 1:\n");
            break;
        case Storage::Word:
            text += QStringLiteral("  Word devices, 16 bits each, read as .U unless a suffix says "
                                   "otherwise:\n");
            break;
        case Storage::Long:
            // An example of the low 16 bits: a counter value of 65541 is 65536 + 5, so it reads as
            // 0000065541 with .D and as 00005 with .U.
            text += QStringLiteral(
                "  Timer and counter values, 32 bits each, read as .D unless a suffix says\n"
                "  otherwise; .U .S .H read the low 16 bits, and a write with them sets the\n"
                "  whole value:\n");
            break;
        }
        for (const DeviceType &t : deviceTypes()) {
            if (t.storage != storage)
                continue;
            const bool hex = t.numbering == Numbering::Hex;
            // The base must match the notation users write: a hex type ending at 0x1FFF shows
            // 1FFF, where base 10 would show 8191. Relay numbers are printed in base 10 as they
            // stand, so 1015 means channel 10, bit 15.
            const QString range =
                QStringLiteral("%1-%2").arg(QString::number(t.first, hex ? 16 : 10).toUpper(),
                                            QString::number(t.last, hex ? 16 : 10).toUpper());
            QString note = QString::fromLatin1(t.description);
            // Hex and Relay are values of the same field, so at most one of these notes is added;
            // plain decimal types get none.
            if (hex)
                note += QStringLiteral(", hexadecimal numbers");
            if (t.numbering == Numbering::Relay)
                note += QStringLiteral(", channel then bit 00-15");
            // Negative widths pad on the right, which keeps the notes in one column; longer text
            // is not cut but pushes its line out of step. Each arg call scans the result of the
            // one before, so the note goes in last, where a percent sign in a description is not
            // taken for a placeholder.
            text += QStringLiteral("    %1 %2 %3\n")
                        .arg(QString::fromLatin1(t.name), -3)
                        .arg(range, -9)
                        .arg(note);
        }
    }
    return text;
}

} // namespace

// The leading newline sets the text off from the option list printed before it, and the device
// list is placed right after the sentence on how devices are written.
QString referenceText()
{
    // Some numbers here depend on one another. At the fixed answer width, 1000 values of .S take a
    // space, a sign and five digits each, 7000 bytes; 500 of .L take twelve bytes each, 6000. Both
    // leave room for command, device and count within 8192 bytes, so raising a count limit means
    // checking the line limit too. Option defaults quoted here, such as 500 clients, repeat those
    // in kOptions. By the low-word-first rule, 70000 written to DM10.D is 4464 in DM10 and 1 in
    // DM11.
    return QStringLiteral(
               "\n"
               "Commands (upper case, fields separated by exactly one space, each request line\n"
               "ended by CR; an LF right after the CR is ignored; every request gets one answer\n"
               "line ended by CR LF). Any command with a missing or extra field is E1.\n"
               "  request                  answer                                errors\n"
               "  RD dev                   the value                             E0 E1\n"
               "  RDS dev count            count values, separated by spaces     E0 E1\n"
               "  RDE dev count            as RDS                                E0 E1\n"
               "  WR dev value             OK: value written                     E0 E1 E4\n"
               "  WRS dev count v1 ...     OK: count values written              E0 E1 E4\n"
               "  WRE dev count v1 ...     as WRS                                E0 E1 E4\n"
               "  ST dev                   OK: bit device set to 1               E0 E1 E4\n"
               "  RS dev                   OK: bit device reset to 0             E0 E1 E4\n"
               "  STS dev count            OK: count bit devices set, 1-16       E0 E1 E4\n"
               "  RSS dev count            OK: count bit devices reset, 1-16     E0 E1 E4\n"
               "  MBS dev dev ...          OK: 1-120 bit devices registered      E0 E1\n"
               "  MWS dev[.fmt] ...        OK: 1-120 word devices registered     E0 E1\n"
               "  MBR                      registered bits' values               E1\n"
               "  MWR                      registered words' values              E1\n"
               "  M0                       OK: PROGRAM mode, demo paused         E1\n"
               "  M1                       OK: RUN mode, demo resumed            E1\n"
               "  ?M                       mode: 1 RUN (at start), 0 PROGRAM     E1\n"
               "  ?K                       model code, 2 digits (--model)        E1\n"
               "  ?E                       error number, 3 digits, 000: none     E1\n"
               "  ER                       OK: error number cleared to 000       E1\n"
               "  WRT yy mm dd hh mm ss w  OK: clock setting logged              E1\n"
               "ST, RS, STS and RSS take bit devices only (R B MR LR CR VB): a word device or\n"
               "a format suffix is E1. MBS takes bit devices, MWS word, timer and counter\n"
               "devices, each with its own format; the values come back in the order and\n"
               "formats registered, separated by single spaces. Registrations belong to the\n"
               "connection; a new one replaces the previous one of the same kind, a rejected\n"
               "one keeps it. MBR or MWR before any registration, or MBS or MWS with more than\n"
               "120 devices, is E1. WRT takes two-digit fields (year 00-99 for 2000-2099, a\n"
               "real date, hour 00-23, minute and second 00-59) and a one-digit weekday 0-6;\n"
               "any field out of range is E1. The simulator keeps no clock: the time set is\n"
               "only logged. The mode and the error number are shared by every connection;\n"
               "the error number is 000 unless --error-number sets one.\n"
               "\n"
               "Devices are written TYPE NUMBER[.FORMAT], e.g. DM100, MR1015, DM10.L; a bare\n"
               "number such as 1005 is an R relay. Names are case-sensitive.\n") +
           describeDevices() +
           QStringLiteral(
               "\n"
               "Formats (answer width is fixed, written values may omit leading zeros):\n"
               "  .U  unsigned 16 bits, 5 digits          00012        0 to 65535\n"
               "  .S  signed 16 bits, sign and 5 digits   +00012       -32768 to 32767\n"
               "  .D  unsigned 32 bits, 10 digits         0000000012   0 to 4294967295\n"
               "  .L  signed 32 bits, sign and 10 digits  +0000000012  -2147483648 to 2147483647\n"
               "  .H  16 bits, 4 hexadecimal digits       000C         0 to FFFF (0-9, A-F)\n"
               "  On word devices .D and .L take two consecutive words, the low word at the\n"
               "  lower number. .S and .L values may carry a + or - sign.\n"
               "\n"
               "Counts: 1 to 1000 values per RDS/WRS, 1 to 500 for .D and .L; the range must\n"
               "end at or before the last device. A request line holds at most 8192 bytes,\n"
               "enough for 1000 values of any 16-bit format or 500 of .D or .L.\n"
               "\n"
               "Errors:\n"
               "  E0  no such device: number out of range, A-F in a decimal number, relay bit\n"
               "      above 15, count out of range, or a range running past the last device\n"
               "  E1  unknown command or malformed line: bad device name, format suffix on a\n"
               "      bit device, malformed or out-of-range value, wrong number of WRS values,\n"
               "      a device of the wrong kind, a monitor read before registration\n"
               "  E4  write, set or reset of a device marked with --read-only (nothing is\n"
               "      written)\n"
               "  A rejected WRS, STS or RSS stores nothing. A line of more than 8192 bytes\n"
               "  without CR is answered E1 and the connection is closed.\n"
               "\n"
               "Connections: at most --max-clients (500) at once; a further one is closed at\n"
               "once, unanswered.\n"
               "A connection that sends no complete request for --idle-timeout seconds is\n"
               "closed. A client may half-close its side after its requests: the answers\n"
               "still come, then the connection is closed.\n"
               "\n"
               "Demo: --cycle 2 writes 1, 2, ... --pictures, 1, ... to --picture every 2 s and\n"
               "holds --trigger at 1 for the first half of each period. M0 pauses it with the\n"
               "devices as they are; M1 resumes it with the time that was left. With\n"
               "--wait-ack MR10001 the trigger stays at 1 until a client sets MR10001; the demo\n"
               "then resets it, lowers the trigger and moves on half a period later.\n"
               "\n"
               "Log: each request (<) and response (>) with time and client address on standard\n"
               "output, control bytes escaped (\\r, \\n, \\t, \\xHH), and each client's write\n"
               "(write DM1001=12). The first line is always\n"
               "\"listening on ADDRESS:PORT\".\n"
               "\n"
               "Exit status: 0 after SIGINT or SIGTERM, 1 if the port cannot be opened, 2 for\n"
               "invalid options.\n");
}

} // namespace plcsim
