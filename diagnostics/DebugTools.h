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
    static QString escapeMessage(const QString &message);

  private:
    QStringList m_callHistory;
    int m_callDepth = 0;
    Sink m_sink;
};
