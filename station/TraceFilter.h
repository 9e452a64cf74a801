#pragma once

#include "StationOptions.h"
#include "TickCounter.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <optional>

// Between the trace lines and where they are written, keeping what the trace level asks for.
// With failures, the lines of a device read are held until the read ends and written only when
// it failed, so the log shows a failing exchange whole, from its connect to its reason; a line
// outside every read (the start-up line, a picture that cannot be shown) is always written.
// A run of failures alike but for the time is written whole once, then as one line a minute that
// counts them, and the first success after failures as one line: a PLC that stays down fills a
// journal with a few lines an hour, not a few a second.
class TraceFilter
{
  public:
    using Output = std::function<void(const QString &line)>;
    // Builds a trace line of the filter's own for a message, as every other line is built, and
    // hands it back to write().
    using Log = std::function<void(const QString &message)>;

    TraceFilter(TraceLevel level, Output output, Log log, TickCounter &ticks)
        : m_level(level), m_output(std::move(output)), m_log(std::move(log)), m_ticks(ticks)
    {}

    void write(const QString &line);
    // Reads may nest (a tick delivered inside a wait). Each read holds its own lines: a nested
    // read's failure writes only its own, and a read that succeeds writes none, whatever failed
    // inside its wait. A failed read with no line of its own (a busy refusal) is written as one
    // line with its code.
    void beginRead();
    void endRead(bool ok, qint32 code);
    // Ends a read that the program's exit cut off: its lines are dropped, and it is neither a
    // failure nor a recovery.
    void dropRead();

    // Lines written while one lives belong to no read, even when a read waits around them (a
    // picture that cannot be shown, delivered by the event loop inside a wait).
    class OutsideReads
    {
      public:
        explicit OutsideReads(TraceFilter &filter) : m_filter(filter) { ++m_filter.m_outside; }
        ~OutsideReads() { --m_filter.m_outside; }
        OutsideReads(const OutsideReads &) = delete;
        OutsideReads &operator=(const OutsideReads &) = delete;

      private:
        TraceFilter &m_filter;
    };

  private:
    static constexpr quint32 kRepeatReportMs = 60000;
    // The failures in a row that were alike: the code and the messages without time stamps.
    struct Run {
        qint32 code = 0;
        QStringList messages;
        int count = 0;
        quint32 reportedAt = 0;
    };

    void failed(const QStringList &lines, qint32 code);
    void writeOwn(const QString &message);

    TraceLevel m_level;
    Output m_output;
    Log m_log;
    TickCounter &m_ticks;
    std::optional<Run> m_run;
    int m_outside = 0;
    QList<QStringList> m_reads; // the lines held by each read in progress, innermost last
};
