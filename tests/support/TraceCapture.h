#pragma once

#include "DebugTools.h"

#include <QStringList>

// Collects the trace lines of a DebugTools instance, and their messages without the time stamp.
class TraceCapture
{
  public:
    explicit TraceCapture(DebugTools &debug);

    // The message of a trace line "hh:mm:ss message"; a line of another shape is kept whole so
    // that a comparison shows it.
    static QString messageOf(const QString &line);

    void clear()
    {
        lines.clear();
        messages.clear();
    }

    QStringList lines;
    QStringList messages;
};
