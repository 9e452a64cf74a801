#pragma once

#include <QString>

// The read-failure warning's text, and the same with the failure's code, as the status line and
// the failures trace write it.
inline const QString kReadFailed = QStringLiteral("デバイスデータの読み込みに失敗しました。");

inline QString readFailedWithCode(qint32 code)
{
    return kReadFailed + u'(' + QString::number(code) + u')';
}
