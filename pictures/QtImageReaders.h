#pragma once

#include <QtGlobal>

// Qt's own limit on any image its readers allocate (process-wide, in whole MiB), set once from
// the decoding budget: a second guard behind the estimate, for any image Qt still reads.
void setImageReaderLimit(qint64 budgetBytes);
