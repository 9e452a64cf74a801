#pragma once

#include "StationOptions.h"

#include <QTranslator>
#include <memory>

// Puts the station's own on-screen texts into a language for as long as it lives: Japanese, the
// texts as written, needs nothing; English comes from the translation built into the program.
class ScreenLanguage
{
  public:
    explicit ScreenLanguage(Language language);
    ~ScreenLanguage();
    ScreenLanguage(const ScreenLanguage &) = delete;
    ScreenLanguage &operator=(const ScreenLanguage &) = delete;

    // False when the translation could not be loaded (the texts then stay Japanese).
    bool loaded() const { return m_loaded; }

  private:
    std::unique_ptr<QTranslator> m_translator;
    bool m_loaded = true;
};
