#include "ScreenLanguage.h"

#include <QCoreApplication>

ScreenLanguage::ScreenLanguage(Language language)
{
    if (language == Language::Japanese)
        return;
    m_translator = std::make_unique<QTranslator>();
    m_loaded = m_translator->load(QStringLiteral(":/i18n/pictlink_en.qm"));
    if (m_loaded)
        QCoreApplication::installTranslator(m_translator.get());
}

ScreenLanguage::~ScreenLanguage()
{
    if (m_translator && m_loaded)
        QCoreApplication::removeTranslator(m_translator.get());
}
