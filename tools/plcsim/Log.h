#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace plcsim {

// Human-readable exchange log on standard output, one flushed line per event so a pipe reader
// (a person with `tee`, or a test) sees each line as it happens.
class Log
{
  public:
    explicit Log(bool quiet) : m_quiet(quiet) {}

    // "12:00:01.234 127.0.0.1:53422 < RD DM0"; `text` is escaped.
    void exchange(QByteArrayView peer, char direction, QByteArrayView text) const;
    // "12:00:01.234 127.0.0.1:53422 connected"; `what` is written as is.
    void event(QByteArrayView peer, QByteArrayView what) const;

    // Printed even when quiet: tests and scripts read the port from it.
    static void always(QByteArrayView line);
    static QByteArray escape(QByteArrayView bytes);

  private:
    bool m_quiet;
};

} // namespace plcsim
