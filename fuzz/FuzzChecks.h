#pragma once

#include <QByteArray>
#include <QString>

class DebugTools;

// Written by hand from the grammars rather than with the client's regular expressions, so a
// disagreement between the two shows up as a finding.
bool isDeviceNameByHand(const QString &name);
// The response class the grammar gives a line: the RESP_* values, or the digit of an "En" line.
int expectedClass(const QString &line);
bool isTableCode(int code);

// Reports a broken invariant with the input's relevant part and aborts, which libFuzzer records
// as a crash with the input that caused it.
[[noreturn]] void fail(const char *what, const QString &detail = QString());
inline void check(bool holds, const char *what, const QString &detail = QString())
{
    if (!holds)
        fail(what, detail);
}

// Keeps trace lines off standard error: a run makes millions of them.
void silence(DebugTools &debug);
