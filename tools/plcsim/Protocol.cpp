/*
 * Splits a request line into fields, picks a handler by command word and field count, and returns
 * the answer as text. The handlers that take a count resolve the device name first, then the
 * count, and stop at the first error, so the order of the checks decides which code a client sees.
 * Memory, operating mode and error number are common to all clients, while monitor lists live in
 * the ClientState passed with the call. Device memory changes only after all checks have passed;
 * written() then logs the change and tells the listener.
 */
#include "Protocol.h"

#include <QDate>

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
        // After a trailing space, start equals line.size() and sliced() gives an empty view, so
        // that case ends here too, as does an empty line.
        if (field.isEmpty())
            return false;
        fields.append(field);
        if (space < 0)
            return true;
        start = space + 1;
    }
}

// A clock field: exactly `digits` decimal digits, within min..max.
bool parseClockField(QByteArrayView text, qsizetype digits, int min, int max, int &value)
{
    quint64 v;
    // The length test makes leading zeros mandatory: "7" is refused where "07" is wanted. v is
    // compared only once parseDecimal has succeeded.
    if (text.size() != digits || !parseDecimal(text, v) || v < quint64(min) || v > quint64(max))
        return false;
    value = int(v);
    return true;
}

QByteArray twoDigits(int value)
{
    return QByteArray::number(value).rightJustified(2, '0');
}

} // namespace

// The memory and the log are held by reference and must outlive this object. The settings are its
// own copy, which ER modifies.
Protocol::Protocol(DeviceMemory &memory, ProtocolSettings settings, const Log &log)
    : m_memory(memory), m_settings(std::move(settings)), m_log(log)
{}

void Protocol::setWriteListener(std::function<void()> listener)
{
    m_writeListener = std::move(listener);
}

void Protocol::written(const Device &dev, quint32 count, QByteArrayView values)
{
    QByteArray what = deviceName(dev);
    if (count > 1)
        what += " x" + QByteArray::number(count);
    m_log.event("write", what + '=' + values.toByteArray());
    // Callers store the values before calling written(), so a listener that looks at the memory
    // finds the new state.
    if (m_writeListener)
        m_writeListener();
}

void Protocol::setModeListener(std::function<void(bool run)> listener)
{
    m_modeListener = std::move(listener);
}

QByteArray Protocol::execute(QByteArrayView line, ClientState &client)
{
    QList<QByteArrayView> fields;
    if (!splitFields(line, fields))
        return errorCode(Error::Command);
    // A successful split yields at least one field, so at(0) and sliced(1) stay in range. The
    // views point into line, which must remain valid for the whole call.
    const QByteArrayView command = fields.at(0);
    const qsizetype n = fields.size();
    const QList<QByteArrayView> args = fields.sliced(1);

    // The field count is part of the match, so "RD" without a device falls through to the Command
    // error at the end. WRT leaves that test to setClock().
    if (command == "?K" && n == 1)
        return QByteArray::number(m_settings.modelCode).rightJustified(2, '0');
    if (command == "?M" && n == 1)
        return m_running ? "1" : "0";
    if (command == "M0" && n == 1)
        return setMode(false);
    if (command == "M1" && n == 1)
        return setMode(true);
    if (command == "?E" && n == 1)
        return QByteArray::number(m_settings.errorNumber).rightJustified(3, '0');
    if (command == "ER" && n == 1) {
        // Clears the number for all connections, not just for the client that asked.
        m_settings.errorNumber = 0;
        return errorCode(Error::None);
    }
    if (command == "RD" && n == 2)
        return read(args.at(0), {});
    // RDE and WRE are the older names of RDS and WRS.
    if ((command == "RDS" || command == "RDE") && n == 3)
        return read(args.at(0), args.at(1));
    if (command == "WR" && n == 3)
        return write(args.at(0), {}, {args.at(1)});
    // With exactly three fields the value list is empty; write() refuses it, since the count is at
    // least 1.
    if ((command == "WRS" || command == "WRE") && n >= 3)
        return write(args.at(0), args.at(1), args.sliced(2));
    if ((command == "ST" || command == "RS") && n == 2)
        return force(args.at(0), {}, command == "ST" ? 1 : 0);
    if ((command == "STS" || command == "RSS") && n == 3)
        return force(args.at(0), args.at(1), command == "STS" ? 1 : 0);
    if (command == "MBS" && n >= 2)
        return registerMonitor(args, Storage::Bit, client.bits);
    if (command == "MWS" && n >= 2)
        return registerMonitor(args, Storage::Word, client.words);
    if (command == "MBR" && n == 1)
        return readMonitor(client.bits);
    if (command == "MWR" && n == 1)
        return readMonitor(client.words);
    if (command == "WRT")
        return setClock(args);
    return errorCode(Error::Command);
}

// Count of consecutive devices: digits only (E1 otherwise), then 1..limit (E0 otherwise), and
// the whole range inside the device area (E0 otherwise). No count text means one device.
Error Protocol::resolveCount(const Device &dev, QByteArrayView countText, quint32 limit,
                             quint32 &count) const
{
    count = 1;
    // A null view means the command has no count field. It cannot be confused with an empty field,
    // which splitFields has already refused.
    if (!countText.isNull()) {
        quint64 value;
        if (!parseDecimal(countText, value))
            return Error::Command;
        // The comparison is done in 64 bits, so a huge count is refused here instead of being cut
        // down by the cast below.
        if (value < 1 || value > limit)
            return Error::Device;
        count = quint32(value);
    }
    return m_memory.fits(dev, count) ? Error::None : Error::Device;
}

QByteArray Protocol::read(QByteArrayView deviceText, QByteArrayView countText)
{
    Device dev;
    quint32 count = 1;
    if (const Error e = parseDevice(deviceText, dev); e != Error::None)
        return errorCode(e);
    // The format decides both how each value is written out and, through maxCount(), how many
    // devices one request may cover.
    const Format format = dev.effectiveFormat();
    if (const Error e = resolveCount(dev, countText, maxCount(format), count); e != Error::None)
        return errorCode(e);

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
    if (const Error e = parseDevice(deviceText, dev); e != Error::None)
        return errorCode(e);
    const Format format = dev.effectiveFormat();
    if (const Error e = resolveCount(dev, countText, maxCount(format), count); e != Error::None)
        return errorCode(e);
    // A count of 3 with two or four values is refused, so values.at(i) below stays in range.
    if (quint32(values.size()) != count)
        return errorCode(Error::Command);

    // Parse everything before storing anything, so a rejected WRS leaves memory untouched.
    QList<quint32> raw(count);
    for (quint32 i = 0; i < count; ++i) {
        if (!parseValue(format, dev.info().storage, values.at(i), raw[i]))
            return errorCode(Error::Command);
    }
    // Tested after the values, so a malformed value aimed at a protected device answers Command,
    // not WriteProtected. A single protected device in the range refuses the entire write.
    if (isReadOnly(dev, count))
        return errorCode(Error::WriteProtected);
    QByteArray shown;
    for (quint32 i = 0; i < count; ++i) {
        m_memory.write(dev, i, raw.at(i));
        // The log gets the client's own text for each value, not the parsed number.
        shown += (i > 0 ? " " : "") + values.at(i).toByteArray();
    }
    written(dev, count, shown);
    return errorCode(Error::None);
}

// Forced set and reset work on bit devices only; a format suffix on a bit device is already a
// malformed name.
QByteArray Protocol::force(QByteArrayView deviceText, QByteArrayView countText, quint32 value)
{
    Device dev;
    quint32 count = 1;
    if (const Error e = parseDevice(deviceText, dev); e != Error::None)
        return errorCode(e);
    if (dev.info().storage != Storage::Bit)
        return errorCode(Error::Command);
    if (const Error e = resolveCount(dev, countText, kMaxForced, count); e != Error::None)
        return errorCode(e);
    if (isReadOnly(dev, count))
        return errorCode(Error::WriteProtected);
    for (quint32 i = 0; i < count; ++i)
        m_memory.write(dev, i, value);
    // One value stands for the whole range: setting four bits is logged as the device name
    // followed by " x4=1".
    written(dev, count, QByteArray::number(value));
    return errorCode(Error::None);
}

QByteArray Protocol::setMode(bool run)
{
    // Asking for the current mode still succeeds, but is neither logged nor reported. On a real
    // change m_running is updated first, so running() already agrees when the listener is called.
    if (run != m_running) {
        m_running = run;
        m_log.event("mode", run ? "RUN" : "PROGRAM");
        if (m_modeListener)
            m_modeListener(run);
    }
    return errorCode(Error::None);
}

// "WRT yy mm dd hh mm ss w": the simulator keeps no clock, so a valid setting is only logged.
QByteArray Protocol::setClock(const QList<QByteArrayView> &fields)
{
    int year, month, day, hour, minute, second, weekday;
    // The size test must come first, because the at() calls rely on seven fields. The ranges alone
    // would let 30 February through; QDate::isValid settles the month lengths and leap years, so
    // "24 02 29" passes and "23 02 29" does not. The weekday is not compared with the date.
    if (fields.size() != 7 || !parseClockField(fields.at(0), 2, 0, 99, year) ||
        !parseClockField(fields.at(1), 2, 1, 12, month) ||
        !parseClockField(fields.at(2), 2, 1, 31, day) ||
        !parseClockField(fields.at(3), 2, 0, 23, hour) ||
        !parseClockField(fields.at(4), 2, 0, 59, minute) ||
        !parseClockField(fields.at(5), 2, 0, 59, second) ||
        !parseClockField(fields.at(6), 1, 0, 6, weekday) ||
        !QDate::isValid(2000 + year, month, day))
        return errorCode(Error::Command);
    m_log.event("clock", "set to 20" + twoDigits(year) + '-' + twoDigits(month) + '-' +
                             twoDigits(day) + ' ' + twoDigits(hour) + ':' + twoDigits(minute) +
                             ':' + twoDigits(second) + ", weekday " + QByteArray::number(weekday));
    return errorCode(Error::None);
}

// MBS takes bit devices, MWS word, timer and counter values with their formats. A rejected
// registration keeps the previous one.
QByteArray Protocol::registerMonitor(const QList<QByteArrayView> &names, Storage kind,
                                     std::optional<QList<Device>> &into) const
{
    if (names.size() > kMaxMonitored)
        return errorCode(Error::Command);
    // Names are collected in a local list and moved into the client's state only when all of them
    // are valid.
    QList<Device> devices;
    devices.reserve(names.size());
    for (QByteArrayView name : names) {
        Device dev;
        if (const Error e = parseDevice(name, dev); e != Error::None)
            return errorCode(e);
        // Both sides are reduced to bit or not bit, so MWS accepts any storage other than Bit.
        if ((dev.info().storage == Storage::Bit) != (kind == Storage::Bit))
            return errorCode(Error::Command);
        if (!m_memory.fits(dev, 1))
            return errorCode(Error::Device);
        devices.append(dev);
    }
    into = std::move(devices);
    return errorCode(Error::None);
}

QByteArray Protocol::readMonitor(const std::optional<QList<Device>> &devices) const
{
    // This connection has not registered a list of this kind yet. Bits and words are separate, so
    // an MBS does not make MWR work.
    if (!devices)
        return errorCode(Error::Command);
    QByteArray response;
    // Values come back in the order of registration, and a device named twice is answered twice.
    for (const Device &dev : *devices) {
        if (!response.isEmpty())
            response += ' ';
        response += formatValue(dev.effectiveFormat(), dev.info().storage, m_memory.read(dev, 0));
    }
    return response;
}

// Finds out whether the devices touch a protected range of the same type, both ends included. With
// index 100, count 3 and width 2 the request covers 100 to 105, so a range from 105 to 110 blocks
// it and one from 106 does not. The count must be at least 1, or the subtraction would go wrong;
// callers ensure this by calling resolveCount() first.
bool Protocol::isReadOnly(const Device &dev, quint32 count) const
{
    const quint32 first = dev.index;
    const quint32 last = dev.index + count * dev.width() - 1;
    for (const DeviceRange &r : m_settings.readOnly) {
        if (r.type == dev.type && r.from <= last && first <= r.to)
            return true;
    }
    return false;
}

} // namespace plcsim
