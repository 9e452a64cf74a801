#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

// A maintenance PIN kept only as a salted PBKDF2-SHA256 digest, written as
// "pbkdf2-sha256$ITERATIONS$SALT$HASH" (salt and hash in base64). The PIN itself is never kept.
struct PinHash {
    int iterations = 0;
    QByteArray salt;
    QByteArray hash; // 32 bytes

    QString text() const;
    bool operator==(const PinHash &) const = default;
};

inline constexpr int kPinIterations = 100000;

// What a PIN may be: 4 to 12 ASCII digits, as the touch pad can type them.
bool isPinShaped(QByteArrayView pin);

// The digest's text read back; nothing when it is not one this program could have written
// (another algorithm, too few or too many iterations, a salt shorter than 8 bytes, a hash that is
// not 32 bytes).
std::optional<PinHash> parsePinHash(QStringView text);

// Hashes with a fresh random 16-byte salt unless one is given (tests). Takes about 0.2 s.
PinHash hashPin(QByteArrayView pin, QByteArray salt = {});

// Compares in time that does not depend on where the digests differ. Takes about 0.2 s: call it
// off the window thread.
bool pinMatches(const PinHash &stored, QByteArrayView pin);
