#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

#include <vector>

namespace plcsim {

// Answer codes the controller family uses; None means the command succeeded.
enum class Error {
    None,
    Device,        // E0: no such device, count or range out of bounds
    Command,       // E1: unknown command, malformed line or value
    WriteProtected // E4: device marked read-only
};

QByteArray errorCode(Error e);

enum class Format { None, U, S, D, L, H };

enum class Storage {
    Bit,  // relays: 0 or 1
    Word, // 16-bit data memories; .D and .L span two of them
    Long  // timer/counter values: one 32-bit value per device
};

enum class Numbering {
    Decimal,
    Hex,
    Relay // channel number followed by two bit digits 00 to 15
};

struct DeviceType {
    const char *name;
    Storage storage;
    Numbering numbering;
    quint32 first; // lowest and highest number as written (hex types in hex)
    quint32 last;
    Format defaultFormat;
    const char *description;
};

// All device types the simulator knows; the order is also the order of the help text.
const QList<DeviceType> &deviceTypes();

struct Device {
    int type = -1;                // index into deviceTypes()
    quint32 index = 0;            // storage cell of the first unit (relays: channel * 16 + bit)
    Format format = Format::None; // as written; None when no suffix was given

    const DeviceType &info() const { return deviceTypes().at(type); }
    Format effectiveFormat() const
    {
        return format == Format::None ? info().defaultFormat : format;
    }
    // Storage cells one value occupies: two words for 32-bit formats on word devices.
    quint32 width() const;
};

// Parses a device name such as "DM100", "MR1015.U" or "1005" (a bare number is an R relay).
// Text that does not fit the naming pattern is a malformed command (E1); a well-formed name that
// names no device of this simulator is a device error (E0).
Error parseDevice(QByteArrayView text, Device &out);

// Canonical name of a parsed device, e.g. "MR1015" or "DM10.L".
QByteArray deviceName(const Device &dev);

// Parses a value as written for the given format into its stored bit pattern.
bool parseValue(Format format, Storage storage, QByteArrayView text, quint32 &raw);
QByteArray formatValue(Format format, Storage storage, quint32 raw);

// Highest count one RDS/WRS may carry for a format.
quint32 maxCount(Format format);

// Strict unsigned decimal: digits only, saturating instead of overflowing.
bool parseDecimal(QByteArrayView text, quint64 &value);

class DeviceMemory
{
  public:
    DeviceMemory();

    // True when `count` values starting at `dev` lie inside the device range.
    bool fits(const Device &dev, quint32 count) const;
    quint32 read(const Device &dev, quint32 offset) const;
    void write(const Device &dev, quint32 offset, quint32 raw);

  private:
    struct Area {
        std::vector<quint8> bits;
        std::vector<quint16> words;
        std::vector<quint32> longs;
        quint32 size = 0;
    };
    std::vector<Area> m_areas;
};

// Storage-cell range of one device type, inclusive, e.g. from "--read-only DM0-DM99".
struct DeviceRange {
    int type = -1;
    quint32 from = 0;
    quint32 to = 0;
};

// Parses "DEV" or "DEV-DEV" (same type, no format suffix, ascending).
bool parseDeviceRange(QByteArrayView text, DeviceRange &out);

} // namespace plcsim
