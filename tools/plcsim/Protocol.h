#pragma once

#include "Devices.h"
#include "Log.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <optional>

namespace plcsim {

// What one connection has registered for monitoring; the registrations are its own, the values
// come from the shared memory when they are read.
struct ClientState {
    std::optional<QList<Device>> bits;
    std::optional<QList<Device>> words;
};

struct ProtocolSettings {
    QList<DeviceRange> readOnly;
    int modelCode = 55;
    int errorNumber = 0;
};

// Executes one host-link request line (without its CR) against the device memory and returns the
// response line (without CR LF). Shared by all connections: every client sees the same memory,
// operating mode and error number.
class Protocol
{
  public:
    Protocol(DeviceMemory &memory, ProtocolSettings settings, const Log &log);

    QByteArray execute(QByteArrayView line, ClientState &client);

    // Told of each change of the operating mode (true: RUN), so the demo can pause.
    void setModeListener(std::function<void(bool run)> listener);
    bool running() const { return m_running; }
    // Told after each write a client made (WR, WRS, ST, RS, STS, RSS), so the demo can see an
    // acknowledgement.
    void setWriteListener(std::function<void()> listener);

    // Bit devices one monitor registration may hold, and words.
    static constexpr qsizetype kMaxMonitored = 120;
    // Bits one STS/RSS may set or reset.
    static constexpr quint32 kMaxForced = 16;

  private:
    QByteArray read(QByteArrayView device, QByteArrayView count);
    QByteArray write(QByteArrayView device, QByteArrayView count,
                     const QList<QByteArrayView> &values);
    QByteArray force(QByteArrayView device, QByteArrayView count, quint32 value);
    QByteArray setMode(bool run);
    QByteArray setClock(const QList<QByteArrayView> &fields);
    QByteArray registerMonitor(const QList<QByteArrayView> &names, Storage kind,
                               std::optional<QList<Device>> &into) const;
    QByteArray readMonitor(const std::optional<QList<Device>> &devices) const;
    Error resolveCount(const Device &dev, QByteArrayView countText, quint32 limit,
                       quint32 &count) const;
    bool isReadOnly(const Device &dev, quint32 count) const;
    // Logs a client's write of count devices from dev and tells the listener.
    void written(const Device &dev, quint32 count, QByteArrayView values);

    DeviceMemory &m_memory;
    ProtocolSettings m_settings;
    const Log &m_log;
    bool m_running = true;
    std::function<void(bool)> m_modeListener;
    std::function<void()> m_writeListener;
};

} // namespace plcsim
