#include "AppTitle.h"
#include "CommandLine.h"
#include "Form1.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    // Created first: it takes Qt's own options (-platform, -display, ...) out of the arguments.
    QApplication app(argc, argv);
    QApplication::setApplicationName(kAppTitle);
    QApplication::setApplicationVersion(QStringLiteral(PICTLINK_VERSION));

    const CommandLineOptions options = parseCommandLine(QApplication::arguments());
    if (options.action == CommandLineOptions::Action::Exit) {
        std::fputs(options.text.toLocal8Bit().constData(), options.exitCode == 0 ? stdout : stderr);
        return options.exitCode;
    }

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
