#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the window thread, delivered by any event loop or
// pump that runs (a wait for the PLC or a message box included), so that a session manager can
// end the program at once. On Windows the console's Ctrl+C, Ctrl+Break and close and the end of
// the session do the same. One instance at a time. The build takes TerminationSignals_windows.cpp
// on Windows and TerminationSignals_posix.cpp elsewhere.
class TerminationSignals : public QObject
{
    Q_OBJECT
  public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

  signals:
    void received();

  private:
    QSocketNotifier *m_notifier = nullptr;
};
