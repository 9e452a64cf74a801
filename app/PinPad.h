#pragma once

#include <QByteArray>
#include <QTimer>
#include <QWidget>

class PinGate;
class QLabel;
class QPushButton;

// A touch pad over the whole window that asks for the maintenance PIN: large digit keys, the
// digits hidden as they are typed, the gate's answer in words. The keyboard's digits, Backspace,
// Enter and Escape work as its keys do.
class PinPad : public QWidget
{
    Q_OBJECT
  public:
    PinPad(PinGate &gate, QWidget *parent);

    // Covers the parent, empty, ready for a PIN.
    void open();
    const QLabel *message() const { return m_message; }
    QPushButton *key(const QString &caption) const;

  signals:
    void accepted();
    void cancelled();

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    void press(const QString &caption);
    void refresh();

    PinGate &m_gate;
    QByteArray m_typed;
    QLabel *m_dots = nullptr;
    QLabel *m_message = nullptr;
    QList<QPushButton *> m_keys;
    QTimer m_lockTick; // redraws the seconds left while the pad is shut
    QString m_answer;
    const QString m_cancel; // the cancel key's caption, in the screen's language
};
