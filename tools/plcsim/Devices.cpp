/*
 * Turns device text such as "DM100.D" into a table row, a cell index and a format, and stores the
 * cells that those indexes address. The row number in deviceTypes() ties it together: it is
 * Device::type and also picks the area that DeviceMemory created for that row. parseDevice proves
 * only that the first cell exists, so fits() has to answer for a whole run before read() or
 * write() walks it. Values travel as raw 32-bit patterns, which parseValue and formatValue
 * translate from and to text.
 */
#include "Devices.h"

#include <limits>

namespace plcsim {

namespace {

// Large enough that saturated numbers fail every range check, small enough not to overflow.
constexpr quint64 kSaturated = quint64(1) << 40;

int typeIndex(const char *name)
{
    const auto &types = deviceTypes();
    for (int i = 0; i < types.size(); ++i)
        if (qstrcmp(types.at(i).name, name) == 0)
            return i;
    return -1;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isHexLetter(char c)
{
    return c >= 'A' && c <= 'F';
}

// Accepts upper-case letters only and no empty text. On failure value may already hold the digits
// read so far.
bool parseHex(QByteArrayView text, quint64 &value)
{
    if (text.isEmpty())
        return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (isDigit(c))
            digit = c - '0';
        else if (isHexLetter(c))
            digit = c - 'A' + 10;
        else
            return false;
        // Clamping at each digit keeps the product below 2^45, so a number of any length cannot
        // wrap round to a small one that looks valid.
        value = qMin(value * 16 + quint64(digit), kSaturated);
    }
    return true;
}

// Optional sign followed by decimal digits.
bool parseSigned(QByteArrayView text, qint64 &value)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text = text.sliced(1);
    }
    // A sign alone, or a second sign, fails here because parseDecimal wants at least one digit and
    // nothing else.
    quint64 magnitude;
    if (!parseDecimal(text, magnitude))
        return false;
    value = negative ? -qint64(magnitude) : qint64(magnitude);
    return true;
}

quint32 areaSize(const DeviceType &t)
{
    // Relay numbers end in two digits for the bit, 00 to 15, so 199915 gives (1999 + 1) * 16 =
    // 32000 cells. The other types use their number as the index, which leaves cell 0 unused where
    // numbering starts at 1.
    if (t.numbering == Numbering::Relay)
        return (t.last / 100 + 1) * 16;
    return t.last + 1;
}

bool isSixteenBit(Format f)
{
    return f == Format::U || f == Format::S || f == Format::H;
}

QByteArray zeroPadded(quint64 value, int digits)
{
    return QByteArray::number(value).rightJustified(digits, '0');
}

QByteArray signedPadded(qint64 value, int digits)
{
    // The value is already 64 bits wide here, so even -2147483648 can be negated. The sign is not
    // counted in digits: -5 with five digits gives "-00005", and zero gets a plus.
    const quint64 magnitude = value < 0 ? quint64(-value) : quint64(value);
    return (value < 0 ? "-" : "+") + zeroPadded(magnitude, digits);
}

} // namespace

QByteArray errorCode(Error e)
{
    switch (e) {
    case Error::None:
        return "OK";
    case Error::Device:
        return "E0";
    case Error::Command:
        return "E1";
    case Error::WriteProtected:
        return "E4";
    }
    return "E1";
}

// Row order is shared state: parsed devices keep the row number and DeviceMemory builds its areas
// in the same order. The limits are numbers as written in a device name, not cell indexes. The
// list is built on the first call and lives on, so references into it stay valid.
const QList<DeviceType> &deviceTypes()
{
    using enum Storage;
    using enum Numbering;
    static const QList<DeviceType> types = {
        {"R", Bit, Relay, 0, 199915, Format::None, "relay"},
        {"B", Bit, Hex, 0, 0x7FFF, Format::None, "link relay"},
        {"MR", Bit, Relay, 0, 399915, Format::None, "internal auxiliary relay"},
        {"LR", Bit, Relay, 0, 99915, Format::None, "latch relay"},
        {"CR", Bit, Relay, 0, 7915, Format::None, "control relay"},
        {"VB", Bit, Hex, 0, 0xF9FF, Format::None, "work relay"},
        {"DM", Word, Decimal, 0, 65534, Format::U, "data memory"},
        {"EM", Word, Decimal, 0, 65534, Format::U, "extended data memory"},
        {"FM", Word, Decimal, 0, 32767, Format::U, "file register"},
        {"ZF", Word, Decimal, 0, 524287, Format::U, "file register (continuous)"},
        {"W", Word, Hex, 0, 0x7FFF, Format::U, "link register"},
        {"TM", Word, Decimal, 0, 511, Format::U, "temporary data memory"},
        {"Z", Word, Decimal, 1, 12, Format::U, "index register"},
        {"TC", Long, Decimal, 0, 3999, Format::D, "timer current value"},
        {"TS", Long, Decimal, 0, 3999, Format::D, "timer set value"},
        {"CC", Long, Decimal, 0, 3999, Format::D, "counter current value"},
        {"CS", Long, Decimal, 0, 3999, Format::D, "counter set value"},
        {"AT", Word, Decimal, 0, 7, Format::U, "digital trimmer"},
        {"CM", Word, Decimal, 0, 5999, Format::U, "control memory"},
        {"VM", Word, Decimal, 0, 589823, Format::U, "work memory"},
    };
    return types;
}

quint32 Device::width() const
{
    // A 32-bit format on a word area spans two neighbouring cells. Long areas hold 32 bits per
    // cell and need one for any format.
    const Format f = effectiveFormat();
    return info().storage == Storage::Word && (f == Format::D || f == Format::L) ? 2 : 1;
}

bool parseDecimal(QByteArrayView text, quint64 &value)
{
    if (text.isEmpty())
        return false;
    value = 0;
    for (char c : text) {
        if (!isDigit(c))
            return false;
        value = qMin(value * 10 + quint64(c - '0'), kSaturated);
    }
    return true;
}

// Malformed text gives Error::Command, a well-formed name whose number does not exist gives
// Error::Device. out is written only on success.
Error parseDevice(QByteArrayView text, Device &out)
{
    Format format = Format::None;
    QByteArrayView base = text;
    if (const qsizetype dot = text.indexOf('.'); dot >= 0) {
        // Exactly one character must follow the dot, so "DM1." and "DM1.UU" both fail.
        if (text.size() != dot + 2)
            return Error::Command;
        switch (text.at(dot + 1)) {
        case 'U':
            format = Format::U;
            break;
        case 'S':
            format = Format::S;
            break;
        case 'D':
            format = Format::D;
            break;
        case 'L':
            format = Format::L;
            break;
        case 'H':
            format = Format::H;
            break;
        default:
            return Error::Command;
        }
        base = text.first(dot);
    }

    // Two-letter names first so "ZF1" is ZF and not Z; the typed reading wins over a bare number
    // made of hex letters ("B1", "CC1"), and a name with no known letters is a bare R number.
    const auto &types = deviceTypes();
    int type = -1;
    qsizetype prefix = 0;
    for (qsizetype len : {2, 1}) {
        for (int i = 0; i < types.size() && type < 0; ++i) {
            const QByteArrayView name(types.at(i).name);
            if (name.size() == len && base.startsWith(name)) {
                type = i;
                prefix = len;
            }
        }
    }
    // prefix is still 0 here, so the whole text counts as the number: "115" is read as R115.
    if (type < 0)
        type = typeIndex("R");

    const QByteArrayView digits = base.sliced(prefix);
    if (digits.isEmpty())
        return Error::Command;
    // Remembered rather than refused at once, since the answer depends on the numbering: "DMX1" is
    // malformed, while "DMA1" is a device error found further down.
    bool hexLetters = false;
    for (char c : digits) {
        if (isHexLetter(c))
            hexLetters = true;
        else if (!isDigit(c))
            return Error::Command;
    }

    const DeviceType &info = types.at(type);
    if (info.storage == Storage::Bit && format != Format::None)
        return Error::Command;

    quint64 number = 0;
    if (info.numbering == Numbering::Hex) {
        parseHex(digits, number);
    } else {
        if (hexLetters)
            return Error::Device;
        parseDecimal(digits, number);
    }
    // Compared at 64 bits, before narrowing; otherwise 4294967296 would turn into device 0.
    if (number < info.first || number > info.last)
        return Error::Device;

    quint32 index = quint32(number);
    if (info.numbering == Numbering::Relay) {
        // Packs the 16 bits of each hundred without gaps: 115 becomes 1 * 16 + 15 = 31, while 116
        // names a bit that does not exist.
        const quint32 bit = index % 100;
        if (bit > 15)
            return Error::Device;
        index = index / 100 * 16 + bit;
    }

    out.type = type;
    out.index = index;
    out.format = format;
    return Error::None;
}

QByteArray deviceName(const Device &dev)
{
    const DeviceType &info = dev.info();
    QByteArray name(info.name);
    switch (info.numbering) {
    case Numbering::Decimal:
        name += QByteArray::number(dev.index);
        break;
    case Numbering::Hex:
        name += QByteArray::number(dev.index, 16).toUpper();
        break;
    case Numbering::Relay:
        // Reverses the packing done in parseDevice: index 31 becomes 1 * 100 + 15 = 115.
        name += QByteArray::number(dev.index / 16 * 100 + dev.index % 16);
        break;
    }
    // Indexed by the numeric value of Format, so this order and the enum's have to change
    // together.
    static constexpr char suffixes[] = {0, 'U', 'S', 'D', 'L', 'H'};
    if (dev.format != Format::None)
        name += QByteArray(".") + suffixes[int(dev.format)];
    return name;
}

// Bits ignore the format and take only "0" or "1". Other storage needs a real format, as
// Format::None fails. raw is left alone on failure.
bool parseValue(Format format, Storage storage, QByteArrayView text, quint32 &raw)
{
    if (storage == Storage::Bit) {
        if (text != "0" && text != "1")
            return false;
        raw = text == "1" ? 1 : 0;
        return true;
    }
    quint64 u = 0;
    qint64 s = 0;
    switch (format) {
    case Format::U:
        if (!parseDecimal(text, u) || u > 0xFFFF)
            return false;
        raw = quint32(u);
        return true;
    case Format::D:
        if (!parseDecimal(text, u) || u > 0xFFFFFFFFu)
            return false;
        raw = quint32(u);
        return true;
    case Format::S:
        if (!parseSigned(text, s) || s < std::numeric_limits<qint16>::min() ||
            s > std::numeric_limits<qint16>::max())
            return false;
        // Going through quint16 keeps the upper half clear: "-1" is stored as 0xFFFF, not
        // 0xFFFFFFFF.
        raw = quint16(qint16(s));
        return true;
    case Format::L:
        if (!parseSigned(text, s) || s < std::numeric_limits<qint32>::min() ||
            s > std::numeric_limits<qint32>::max())
            return false;
        raw = quint32(qint32(s));
        return true;
    case Format::H:
        if (!parseHex(text, u) || u > 0xFFFF)
            return false;
        raw = quint32(u);
        return true;
    case Format::None:
        break;
    }
    return false;
}

QByteArray formatValue(Format format, Storage storage, quint32 raw)
{
    if (storage == Storage::Bit)
        return raw ? "1" : "0";
    switch (format) {
    case Format::U:
        return zeroPadded(raw & 0xFFFF, 5);
    case Format::S:
        // Narrowing to 16 bits first takes the sign from bit 15, so 0xFFFF prints as "-00001" here
        // and as "65535" under Format::U.
        return signedPadded(qint16(quint16(raw)), 5);
    case Format::D:
        return zeroPadded(raw, 10);
    case Format::L:
        return signedPadded(qint32(raw), 10);
    case Format::H:
        return QByteArray::number(raw & 0xFFFF, 16).toUpper().rightJustified(4, '0');
    case Format::None:
        break;
    }
    return {};
}

quint32 maxCount(Format format)
{
    // 500 values of 32 bits fill the same 1000 words as 1000 values of 16 bits.
    return format == Format::D || format == Format::L ? 500 : 1000;
}

DeviceMemory::DeviceMemory()
{
    for (const DeviceType &t : deviceTypes()) {
        Area area;
        // One area per table row, in table order. Only the container matching the storage is
        // filled; the other two stay empty.
        area.size = areaSize(t);
        switch (t.storage) {
        case Storage::Bit:
            area.bits.assign(area.size, 0);
            break;
        case Storage::Word:
            area.words.assign(area.size, 0);
            break;
        case Storage::Long:
            area.longs.assign(area.size, 0);
            break;
        }
        m_areas.push_back(std::move(area));
    }
}

bool DeviceMemory::fits(const Device &dev, quint32 count) const
{
    // The sum is 64 bits wide so that a huge count cannot wrap. DM65534.D parses, but its second
    // word would be cell 65535 of an area with 65535 cells, so it does not fit.
    const quint64 end = quint64(dev.index) + quint64(count) * dev.width();
    return count >= 1 && end <= m_areas.at(dev.type).size;
}

quint32 DeviceMemory::read(const Device &dev, quint32 offset) const
{
    const Area &area = m_areas.at(dev.type);
    // offset counts values, not cells: offset 3 from DM100.D starts at cell 106.
    const quint32 cell = dev.index + offset * dev.width();
    switch (dev.info().storage) {
    case Storage::Bit:
        return area.bits.at(cell);
    case Storage::Word:
        // The low word comes first: DM100 = 1 and DM101 = 2 read as 2 * 65536 + 1 = 131073.
        // write() splits a value in the same order.
        if (dev.width() == 2)
            return quint32(area.words.at(cell)) | quint32(area.words.at(cell + 1)) << 16;
        return area.words.at(cell);
    case Storage::Long:
        return isSixteenBit(dev.effectiveFormat()) ? area.longs.at(cell) & 0xFFFF
                                                   : area.longs.at(cell);
    }
    return 0;
}

void DeviceMemory::write(const Device &dev, quint32 offset, quint32 raw)
{
    Area &area = m_areas.at(dev.type);
    const quint32 cell = dev.index + offset * dev.width();
    switch (dev.info().storage) {
    case Storage::Bit:
        area.bits.at(cell) = raw ? 1 : 0;
        break;
    case Storage::Word:
        area.words.at(cell) = quint16(raw);
        if (dev.width() == 2)
            area.words.at(cell + 1) = quint16(raw >> 16);
        break;
    case Storage::Long:
        // A 16-bit write sets the whole value, as a timer preset written as a word would.
        area.longs.at(cell) = isSixteenBit(dev.effectiveFormat()) ? raw & 0xFFFF : raw;
        break;
    }
}

// Both ends are inclusive, and a single device is a range of one. The second end needs its own
// type name: in "DM10-20" the 20 reads as a relay, so the types differ and the range is refused.
// out changes only on success.
bool parseDeviceRange(QByteArrayView text, DeviceRange &out)
{
    const qsizetype dash = text.indexOf('-');
    const QByteArrayView firstText = dash < 0 ? text : text.first(dash);
    const QByteArrayView lastText = dash < 0 ? text : text.sliced(dash + 1);
    Device first, last;
    if (parseDevice(firstText, first) != Error::None || parseDevice(lastText, last) != Error::None)
        return false;
    if (first.format != Format::None || last.format != Format::None || first.type != last.type ||
        first.index > last.index)
        return false;
    out = {first.type, first.index, last.index};
    return true;
}

} // namespace plcsim
