#pragma once

#include <QString>

namespace plcsim {

// What --help prints after the option list: the commands, devices, formats, errors and limits the
// simulator answers with.
QString referenceText();

} // namespace plcsim
