#pragma once

#include <QString>

class QWidget;

// Modal message boxes with the application's title; tests replace them with a recorder.
class MessageService
{
  public:
    virtual ~MessageService() = default;
    virtual void critical(const QString &text) = 0;
    virtual void exclamation(const QString &text) = 0;
};

class QtMessageService : public MessageService
{
  public:
    explicit QtMessageService(QWidget *parent) : m_parent(parent) {}
    void critical(const QString &text) override;
    void exclamation(const QString &text) override;

  private:
    QWidget *m_parent;
};
