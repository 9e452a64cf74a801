#include "HostLinkCodes.h"

#include <QCoreApplication>

// In the language of the screen: the banner shows these.
QString hostLinkErrorText(qint32 code)
{
    switch (code) {
    case HLE_NO_SOCKET:
        return QCoreApplication::translate("HostLinkCodes", "ソケットがありません");
    case HLE_INIT:
        return QCoreApplication::translate("HostLinkCodes", "上位リンクの初期化に失敗しました");
    case HLE_CONNECT:
        return QCoreApplication::translate("HostLinkCodes", "接続に失敗");
    case HLE_CONNECT_TIMEOUT:
        return QCoreApplication::translate("HostLinkCodes", "接続要求がタイムアウトしました");
    case HLE_BUSY:
        return QCoreApplication::translate("HostLinkCodes", "前の読み込みが応答を待っています");
    case HLE_NOT_CONNECTED:
        return QCoreApplication::translate("HostLinkCodes", "データの送信に失敗しました");
    case HLE_CONNECTION_LOST:
        return QCoreApplication::translate("HostLinkCodes", "応答待機中にコネクション異常");
    case HLE_RESPONSE_TIMEOUT:
        return QCoreApplication::translate("HostLinkCodes", "応答がタイムアウトしました");
    case HLE_RESPONSE_TOO_LONG:
        return QCoreApplication::translate("HostLinkCodes", "応答が長すぎます");
    case HLE_EXCHANGE_TIMEOUT:
        return QCoreApplication::translate("HostLinkCodes", "応答全体の受信がタイムアウトしました");
    case HLE_DEVICE_NAME:
        return QCoreApplication::translate("HostLinkCodes", "指定されたデバイス名が不正です");
    case HLE_RESPONSE_MISMATCH:
        return QCoreApplication::translate("HostLinkCodes",
                                           "レスポンスがコマンドに対応していません");
    case HLE_BAD_RESPONSE:
        return QCoreApplication::translate("HostLinkCodes", "レスポンスが不正です");
    default:
        break;
    }
    if (code >= HLE_ERROR_RESPONSE)
        return QCoreApplication::translate("HostLinkCodes", "エラーレスポンスが返されました(E%1)")
            .arg(code - HLE_ERROR_RESPONSE);
    return {};
}

const ConnectCauseTexts *connectCauseTexts(ConnectCause cause)
{
    for (const ConnectCauseTexts &row : kConnectCauses)
        if (row.cause == cause)
            return &row;
    return nullptr;
}
