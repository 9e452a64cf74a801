#pragma once

#include <QChar>
#include <QString>

// Characters that must not reach a terminal, a journal or a log reader as they are: the C0
// controls, DEL and the C1 controls (a terminal takes ESC and U+009B as the start of a command),
// the line and paragraph separators U+2028 and U+2029 (a new line to some readers), and the
// bidirectional embeddings, overrides and isolates U+202A..U+202E and U+2066..U+2069 (they reorder
// what a reader sees).
bool isUnsafeCharacter(QChar c);

// `text` with each such character escaped: CR and LF as \r and \n, the other C0 controls and DEL
// as \xHH, the rest as \uHHHH (upper-case hex). Escaping twice changes nothing more.
QString escapeUnsafe(const QString &text);
