#include "AppTitle.h"
#include "Form1.h"

#include <QApplication>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(kAppTitle);
    // The layout's sizes assume a compact 12-pixel UI font, as on the factory PCs it came from.
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("VL PGothic"), QStringLiteral("MS UI Gothic"), font.family()});
    font.setPixelSize(12);
    QApplication::setFont(font);

    Form1 form;
    if (!form.Form_Load())
        return EXIT_FAILURE;
    form.show();
    return app.exec();
}
