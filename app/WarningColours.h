#pragma once

#include <QColor>

// The colours of every warning line: the form layout's status line and the banner.
inline const QColor kWarningBackground(255, 236, 150);
inline const QColor kWarningText(170, 0, 0);
