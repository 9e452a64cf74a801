#include "PinPad.h"

#include "PinGate.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kBack = QStringLiteral("←");
const QString kEnter = QStringLiteral("OK");
constexpr qsizetype kLongestPin = 12;

} // namespace

PinPad::PinPad(PinGate &gate, QWidget *parent) : QWidget(parent), m_gate(gate), m_cancel(tr("取消"))
{
    setObjectName(QStringLiteral("PinPad"));
    setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(tr("保守用 PIN"), this);
    m_dots = new QLabel(this);
    m_message = new QLabel(this);
    for (QLabel *label : {title, m_dots, m_message}) {
        label->setAlignment(Qt::AlignCenter);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(palette);
        column->addWidget(label);
    }
    auto *grid = new QGridLayout;
    const QStringList captions{QStringLiteral("1"), QStringLiteral("2"),
                               QStringLiteral("3"), QStringLiteral("4"),
                               QStringLiteral("5"), QStringLiteral("6"),
                               QStringLiteral("7"), QStringLiteral("8"),
                               QStringLiteral("9"), kBack,
                               QStringLiteral("0"), kEnter};
    for (qsizetype i = 0; i < captions.size(); ++i) {
        auto *key = new QPushButton(captions[i], this);
        key->setFocusPolicy(Qt::NoFocus);
        connect(key, &QPushButton::clicked, this,
                [this, caption = captions[i]] { press(caption); });
        grid->addWidget(key, int(i / 3), int(i % 3));
        m_keys.append(key);
    }
    auto *cancel = new QPushButton(m_cancel, this);
    cancel->setFocusPolicy(Qt::NoFocus);
    connect(cancel, &QPushButton::clicked, this, [this] { press(m_cancel); });
    grid->addWidget(cancel, 4, 0, 1, 3);
    m_keys.append(cancel);
    column->addLayout(grid);

    connect(&m_gate, &PinGate::accepted, this, [this] {
        hide();
        emit accepted();
    });
    connect(&m_gate, &PinGate::refused, this, [this](int triesLeft) {
        m_answer = triesLeft > 0 ? tr("PIN が違います (あと %1 回)").arg(triesLeft) : QString();
        refresh();
    });
    m_lockTick.setInterval(1000);
    connect(&m_lockTick, &QTimer::timeout, this, &PinPad::refresh);
    hide();
}

QPushButton *PinPad::key(const QString &caption) const
{
    for (QPushButton *k : m_keys)
        if (k->text() == caption)
            return k;
    return nullptr;
}

void PinPad::open()
{
    m_typed.fill('\0');
    m_typed.clear();
    m_answer.clear();
    setGeometry(parentWidget()->rect());
    show();
    raise();
    setFocus();
    refresh();
}

void PinPad::press(const QString &caption)
{
    if (caption == m_cancel) {
        m_typed.fill('\0');
        m_typed.clear();
        hide();
        emit cancelled();
        return;
    }
    if (m_gate.checking() || m_gate.lockedForMs() > 0)
        return;
    if (caption == kBack) {
        m_typed.chop(1);
    } else if (caption == kEnter) {
        if (m_typed.isEmpty())
            return;
        m_answer = tr("確認中…");
        m_gate.submit(std::exchange(m_typed, {}));
    } else if (m_typed.size() < kLongestPin) {
        m_typed.append(caption.toLatin1());
        m_answer.clear();
    }
    refresh();
}

void PinPad::refresh()
{
    m_dots->setText(QString(m_typed.size(), u'●'));
    const quint32 locked = m_gate.lockedForMs();
    if (locked > 0) {
        m_message->setText(tr("%1 秒後にもう一度入力してください").arg((locked + 999) / 1000));
        m_lockTick.start();
    } else {
        m_message->setText(m_answer);
        m_lockTick.stop();
    }
    for (QPushButton *k : m_keys)
        k->setEnabled(k->text() == m_cancel || (locked == 0 && !m_gate.checking()));
}

void PinPad::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        press(QString(QChar(u'0' + (key - Qt::Key_0))));
    else if (key == Qt::Key_Backspace)
        press(kBack);
    else if (key == Qt::Key_Return || key == Qt::Key_Enter)
        press(kEnter);
    else if (key == Qt::Key_Escape)
        press(m_cancel);
    else
        QWidget::keyPressEvent(event);
}

// Keys and text sized from the window's shorter side, so that a finger finds them on any panel.
void PinPad::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int side = std::min(width(), height());
    QFont text = font();
    text.setPixelSize(std::max(16, side / 20));
    for (QWidget *child : findChildren<QWidget *>())
        child->setFont(text);
    for (QPushButton *k : m_keys)
        k->setMinimumSize(side / 6, side / 10);
    layout()->setContentsMargins(side / 8, side / 20, side / 8, side / 20);
}

void PinPad::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), QColor(32, 32, 32));
}
