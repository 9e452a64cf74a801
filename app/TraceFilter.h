#pragma once

#include "StationOptions.h"

#include <QStringList>
#include <functional>

// Between the trace lines and where they are written, keeping what the trace level asks for.
// With failures, the lines of a device read are held until the read ends and written only when
// it failed, so the log shows a failing exchange whole; a line outside every read (the start-up
// line, a picture that cannot be shown) is always written.
class TraceFilter
{
  public:
    using Output = std::function<void(const QString &line)>;

    TraceFilter(TraceLevel level, Output output) : m_level(level), m_output(std::move(output)) {}

    void write(const QString &line);
    // Reads may nest (a tick delivered inside a wait); a failed read writes every line held since
    // the outermost one began, and the outermost success drops them.
    void beginRead();
    void endRead(bool ok);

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
    TraceLevel m_level;
    Output m_output;
    int m_depth = 0;
    int m_outside = 0;
    QStringList m_held;
};
