<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>Form1</name>
    <message>
        <source>画像に戻る</source>
        <translation>Back to the picture</translation>
    </message>
    <message>
        <source>停止中 %1 から</source>
        <translation>Stopped since %1</translation>
    </message>
    <message>
        <source>画像 %1 を表示できません</source>
        <translation>Picture %1 cannot be shown</translation>
    </message>
    <message>
        <source>送信中</source>
        <translation>Sending</translation>
    </message>
    <message>
        <source>✔ 確認済み</source>
        <translation>✔ Confirmed</translation>
    </message>
    <message>
        <source>未送信</source>
        <translation>Not sent</translation>
    </message>
</context>
<context>
    <name>HostLinkCodes</name>
    <message>
        <source>ソケットがありません</source>
        <translation>no socket</translation>
    </message>
    <message>
        <source>上位リンクの初期化に失敗しました</source>
        <translation>the host link could not be started</translation>
    </message>
    <message>
        <source>接続に失敗</source>
        <translation>connection failed</translation>
    </message>
    <message>
        <source>接続要求がタイムアウトしました</source>
        <translation>the connection attempt timed out</translation>
    </message>
    <message>
        <source>前の読み込みが応答を待っています</source>
        <translation>the previous read is still waiting for its answer</translation>
    </message>
    <message>
        <source>データの送信に失敗しました</source>
        <translation>the request could not be sent</translation>
    </message>
    <message>
        <source>応答待機中にコネクション異常</source>
        <translation>the connection failed while waiting for the answer</translation>
    </message>
    <message>
        <source>応答がタイムアウトしました</source>
        <translation>no answer in time</translation>
    </message>
    <message>
        <source>応答が長すぎます</source>
        <translation>the answer is too long</translation>
    </message>
    <message>
        <source>応答全体の受信がタイムアウトしました</source>
        <translation>the whole answer did not arrive in time</translation>
    </message>
    <message>
        <source>指定されたデバイス名が不正です</source>
        <translation>the device name is not valid</translation>
    </message>
    <message>
        <source>レスポンスがコマンドに対応していません</source>
        <translation>the answer does not match the request</translation>
    </message>
    <message>
        <source>レスポンスが不正です</source>
        <translation>the answer is malformed</translation>
    </message>
    <message>
        <source>エラーレスポンスが返されました(E%1)</source>
        <translation>the PLC answered with an error (E%1)</translation>
    </message>
</context>
<context>
    <name>PinPad</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>保守用 PIN</source>
        <translation>Maintenance PIN</translation>
    </message>
    <message>
        <source>PIN が違います (あと %1 回)</source>
        <translation>Wrong PIN (%1 tries left)</translation>
    </message>
    <message>
        <source>確認中…</source>
        <translation>Checking…</translation>
    </message>
    <message>
        <source>%1 秒後にもう一度入力してください</source>
        <translation>Try again in %1 s</translation>
    </message>
</context>
<context>
    <name>Station</name>
    <message>
        <source>%1 から デバイスデータの読み込みに失敗しました。(%2)</source>
        <translation>Since %1: reading the PLC&apos;s data failed (%2)</translation>
    </message>
    <message>
        <source>画像を表示できません: %1</source>
        <translation>The picture cannot be shown: %1</translation>
    </message>
</context>
<context>
    <name>WaitingScreen</name>
    <message>
        <source>停止中</source>
        <translation>stopped</translation>
    </message>
    <message>
        <source>接続中…</source>
        <translation>connecting…</translation>
    </message>
    <message>
        <source>読み込み中</source>
        <translation>reading</translation>
    </message>
    <message>
        <source>失敗 (%1)</source>
        <translation>failing (%1)</translation>
    </message>
    <message>
        <source>PLC 待機中</source>
        <translation>Waiting for the PLC</translation>
    </message>
</context>
</TS>
