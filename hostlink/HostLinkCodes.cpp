#include "HostLinkCodes.h"

QString hostLinkErrorText(qint32 code)
{
    switch (code) {
    case HLE_NO_SOCKET:
        return QStringLiteral("ソケットがありません");
    case HLE_INIT:
        return QStringLiteral("上位リンクの初期化に失敗しました");
    case HLE_CONNECT:
        return QStringLiteral("接続に失敗");
    case HLE_CONNECT_TIMEOUT:
        return QStringLiteral("接続要求がタイムアウトしました");
    case HLE_BUSY:
        return QStringLiteral("前の読み込みが応答を待っています");
    case HLE_NOT_CONNECTED:
        return QStringLiteral("データの送信に失敗しました");
    case HLE_CONNECTION_LOST:
        return QStringLiteral("応答待機中にコネクション異常");
    case HLE_RESPONSE_TIMEOUT:
        return QStringLiteral("応答がタイムアウトしました");
    case HLE_RESPONSE_TOO_LONG:
        return QStringLiteral("応答が長すぎます");
    case HLE_EXCHANGE_TIMEOUT:
        return QStringLiteral("応答全体の受信がタイムアウトしました");
    case HLE_DEVICE_NAME:
        return QStringLiteral("指定されたデバイス名が不正です");
    case HLE_RESPONSE_MISMATCH:
        return QStringLiteral("レスポンスがコマンドに対応していません");
    case HLE_BAD_RESPONSE:
        return QStringLiteral("レスポンスが不正です");
    default:
        break;
    }
    if (code >= HLE_ERROR_RESPONSE)
        return QStringLiteral("エラーレスポンスが返されました(E%1)").arg(code - HLE_ERROR_RESPONSE);
    return {};
}

const ConnectCauseTexts *connectCauseTexts(ConnectCause cause)
{
    for (const ConnectCauseTexts &row : kConnectCauses)
        if (row.cause == cause)
            return &row;
    return nullptr;
}
