#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Call history of the host link operations in progress, and time-stamped trace lines.
class DebugTools
{
  public:
    // Receives each finished trace line ("hh:nn:ss message"); the default writes it to stderr.
    using Sink = std::function<void(const QString &line)>;

    DebugTools();

    void DebugInit();
    void PushCall(const QString &entry);
    void PopCall();
    void DebugLog(const QString &message);

    int callDepth() const { return m_callDepth; }
    // Every slot, stale ones included: the array grows one slot at a time and never shrinks.
    const QStringList &callHistory() const { return m_callHistory; }

    void setSink(Sink sink);
    // The message with every character escapeUnsafe() escapes (CR and LF as \r and \n, the other
    // C0 controls and DEL as \xHH, C1, the line separators and the bidirectional controls as
    // \uHHHH), so a trace line stays one line of plain text, shown in order, whatever a PLC sent.
    static QString escapeMessage(const QString &message);

  private:
    // "hh:mm:ss" local time.
    QString timeStamp();

    qint64 m_offsetCheckedAtMs = 0;
    int m_offsetSeconds = 0;
    bool m_offsetKnown = false;
    QStringList m_callHistory;
    int m_callDepth = 0;
    Sink m_sink;
};
