#include "MessageService.h"

#include "AppTitle.h"

#include <QMessageBox>

static void showBox(QMessageBox::Icon icon, const QString &text, QWidget *parent)
{
    QMessageBox box(icon, kAppTitle, text, QMessageBox::Ok, parent);
    box.exec();
}

void QtMessageService::critical(const QString &text)
{
    showBox(QMessageBox::Critical, text, m_parent);
}

void QtMessageService::exclamation(const QString &text)
{
    showBox(QMessageBox::Warning, text, m_parent);
}
