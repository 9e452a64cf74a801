// The floor for start-up and idle memory: a Qt Widgets program with one label and nothing else.
#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("PictLink"));
    label.show();
    return app.exec();
}
