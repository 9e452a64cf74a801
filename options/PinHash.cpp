#include "PinHash.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace {

constexpr QLatin1StringView kScheme("pbkdf2-sha256");
constexpr qsizetype kHashBytes = 32;
// Fewer would make a stolen digest cheap to search; more would keep the pad waiting.
constexpr int kFewestIterations = 10000;
constexpr int kMostIterations = 10000000;

QByteArray derive(QByteArrayView pin, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, pin.toByteArray(), salt,
                                              iterations, kHashBytes);
}

std::optional<QByteArray> strictBase64(QStringView text)
{
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Only the canonical form: a digest has one way of being written.
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.toBase64() != text.toLatin1())
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

QString PinHash::text() const
{
    return QStringLiteral("%1$%2$%3$%4")
        .arg(kScheme)
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool isPinShaped(QByteArrayView pin)
{
    if (pin.size() < 4 || pin.size() > 12)
        return false;
    for (const char c : pin)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::optional<PinHash> parsePinHash(QStringView text)
{
    const QList<QStringView> parts = text.split(u'$');
    if (parts.size() != 4 || parts[0] != kScheme)
        return std::nullopt;
    for (const QChar c : parts[1])
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    const int iterations = parts[1].size() <= 8 ? parts[1].toInt(&ok) : 0;
    if (!ok || iterations < kFewestIterations || iterations > kMostIterations)
        return std::nullopt;
    const std::optional<QByteArray> salt = strictBase64(parts[2]);
    const std::optional<QByteArray> hash = strictBase64(parts[3]);
    if (!salt || salt->size() < 8 || !hash || hash->size() != kHashBytes)
        return std::nullopt;
    return PinHash{iterations, *salt, *hash};
}

PinHash hashPin(QByteArrayView pin, QByteArray salt)
{
    if (salt.isEmpty()) {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        salt = QByteArray(reinterpret_cast<const char *>(words), sizeof words);
    }
    return {kPinIterations, salt, derive(pin, salt, kPinIterations)};
}

bool pinMatches(const PinHash &stored, QByteArrayView pin)
{
    const QByteArray candidate = derive(pin, stored.salt, stored.iterations);
    if (candidate.size() != stored.hash.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < candidate.size(); ++i)
        difference |= static_cast<unsigned char>(candidate[i] ^ stored.hash[i]);
    return difference == 0;
}
