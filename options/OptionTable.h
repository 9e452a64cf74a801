#pragma once

#include "StationOptions.h"

#include <QString>
#include <QStringList>
#include <span>

// One station option: a long command-line option and, under the same name, a key of the settings
// file. Both sources go through the same `apply`, so a value is checked once, in one way.
struct OptionRow {
    const char *name;
    const char *valueName; // null for a flag, which takes true or false in the settings file
    const char *help;
    // Stores `value` (for a flag, "true" or "false") in `options`. Returns what a good value
    // looks like when `value` is bad ("1 to 65535"), or an empty text when it is good.
    QString (*apply)(StationOptions &options, const QString &value);
    // A command, or a setting only a command uses: not a key of the settings file.
    bool commandLineOnly = false;

    bool isFlag() const { return valueName == nullptr; }
};

std::span<const OptionRow> optionTable();
const OptionRow *findOption(const QString &name);

// A rule across options that the merged options break: what is wrong, and the options it
// concerns, the one to blame first.
struct RuleBreak {
    QString message;
    QStringList options;
};

// Checked once, after the settings file and the command line are merged.
std::optional<RuleBreak> checkRules(const StationOptions &options);
