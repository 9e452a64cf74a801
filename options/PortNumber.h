#pragma once

#include <QString>
#include <optional>

// A whole number from 1 to 65535 in ASCII digits, leading and trailing spaces aside: the rule for
// the Port No. field and for --port alike.
std::optional<qint32> parsePort(const QString &text);
