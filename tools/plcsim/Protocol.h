#pragma once

#include "Devices.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace plcsim {

// Executes one host-link request line (without its CR) against the device memory and returns the
// response line (without CR LF). Shared by all connections: every client sees the same memory.
class Protocol
{
  public:
    Protocol(DeviceMemory &memory, QList<DeviceRange> readOnly, int modelCode);

    QByteArray execute(QByteArrayView line);

  private:
    QByteArray read(QByteArrayView device, QByteArrayView count);
    QByteArray write(QByteArrayView device, QByteArrayView count,
                     const QList<QByteArrayView> &values);
    Error resolveRange(QByteArrayView deviceText, QByteArrayView countText, Device &dev,
                       quint32 &count) const;
    bool isReadOnly(const Device &dev, quint32 count) const;

    DeviceMemory &m_memory;
    QList<DeviceRange> m_readOnly;
    int m_modelCode;
};

} // namespace plcsim
