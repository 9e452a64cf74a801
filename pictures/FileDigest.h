#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The SHA-256 of bytes, its 32 bytes raw, through Nettle, which uses the CPU's SHA instructions
// where it has them (Qt's own is several times slower).
QByteArray sha256(QByteArrayView bytes);
