#include "Protocol.h"

#include <utility>

namespace plcsim {

namespace {

// Fields are separated by exactly one space, as the controllers expect; an empty field (double,
// leading or trailing space) makes the line malformed.
bool splitFields(QByteArrayView line, QList<QByteArrayView> &fields)
{
    qsizetype start = 0;
    while (true) {
        const qsizetype space = line.indexOf(' ', start);
        const QByteArrayView field =
            space < 0 ? line.sliced(start) : line.sliced(start, space - start);
        if (field.isEmpty())
            return false;
        fields.append(field);
        if (space < 0)
            return true;
        start = space + 1;
    }
}

// Count of an RDS/WRS: digits only (E1 otherwise), then 1..max for the format (E0 otherwise).
Error parseCount(QByteArrayView text, Format format, quint32 &count)
{
    quint64 value;
    if (!parseDecimal(text, value))
        return Error::Command;
    if (value < 1 || value > maxCount(format))
        return Error::Device;
    count = quint32(value);
    return Error::None;
}

} // namespace

Protocol::Protocol(DeviceMemory &memory, QList<DeviceRange> readOnly, int modelCode)
    : m_memory(memory), m_readOnly(std::move(readOnly)), m_modelCode(modelCode)
{}

QByteArray Protocol::execute(QByteArrayView line)
{
    QList<QByteArrayView> fields;
    if (!splitFields(line, fields))
        return errorCode(Error::Command);
    const QByteArrayView command = fields.at(0);
    const qsizetype n = fields.size();

    if (command == "?K" && n == 1)
        return QByteArray::number(m_modelCode).rightJustified(2, '0');
    if (command == "?M" && n == 1)
        return "1"; // always in RUN mode
    if (command == "RD" && n == 2)
        return read(fields.at(1), {});
    if (command == "RDS" && n == 3)
        return read(fields.at(1), fields.at(2));
    if (command == "WR" && n == 3)
        return write(fields.at(1), {}, {fields.at(2)});
    if (command == "WRS" && n >= 3)
        return write(fields.at(1), fields.at(2), fields.sliced(3));
    return errorCode(Error::Command);
}

// The device and the count of consecutive devices a command names, checked against memory.
Error Protocol::resolveRange(QByteArrayView deviceText, QByteArrayView countText, Device &dev,
                             quint32 &count) const
{
    if (const Error e = parseDevice(deviceText, dev); e != Error::None)
        return e;
    if (!countText.isNull()) {
        if (const Error e = parseCount(countText, dev.effectiveFormat(), count); e != Error::None)
            return e;
    }
    return m_memory.fits(dev, count) ? Error::None : Error::Device;
}

QByteArray Protocol::read(QByteArrayView deviceText, QByteArrayView countText)
{
    Device dev;
    quint32 count = 1;
    if (const Error e = resolveRange(deviceText, countText, dev, count); e != Error::None)
        return errorCode(e);
    const Format format = dev.effectiveFormat();

    QByteArray response;
    for (quint32 i = 0; i < count; ++i) {
        if (i > 0)
            response += ' ';
        response += formatValue(format, dev.info().storage, m_memory.read(dev, i));
    }
    return response;
}

QByteArray Protocol::write(QByteArrayView deviceText, QByteArrayView countText,
                           const QList<QByteArrayView> &values)
{
    Device dev;
    quint32 count = 1;
    if (const Error e = resolveRange(deviceText, countText, dev, count); e != Error::None)
        return errorCode(e);
    const Format format = dev.effectiveFormat();
    if (quint32(values.size()) != count)
        return errorCode(Error::Command);

    // Parse everything before storing anything, so a rejected WRS leaves memory untouched.
    QList<quint32> raw(count);
    for (quint32 i = 0; i < count; ++i) {
        if (!parseValue(format, dev.info().storage, values.at(i), raw[i]))
            return errorCode(Error::Command);
    }
    if (isReadOnly(dev, count))
        return errorCode(Error::WriteProtected);
    for (quint32 i = 0; i < count; ++i)
        m_memory.write(dev, i, raw.at(i));
    return errorCode(Error::None);
}

bool Protocol::isReadOnly(const Device &dev, quint32 count) const
{
    const quint32 first = dev.index;
    const quint32 last = dev.index + count * dev.width() - 1;
    for (const DeviceRange &r : m_readOnly) {
        if (r.type == dev.type && r.from <= last && first <= r.to)
            return true;
    }
    return false;
}

} // namespace plcsim
