// W_velta: configuration and service tool for a VELTA analog output module.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "shell/FormKit.h"
#include "shell/Hlavni.h"
#include "shell/Settings.h"

int main(int argc, char** argv) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool headless = platform && *platform;
    if (!headless && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "w_velta: není k dispozici žádný displej (proměnná DISPLAY ani WAYLAND_DISPLAY).\n"
                     "Spusťte program v grafickém prostředí, nebo bez něj přes Xvfb:\n"
                     "    xvfb-run -a ./run\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("W_velta"));
    QApplication::setApplicationDisplayName(QStringLiteral("W_velta"));
    ApplyProgramFont();

    TForm1 form(DefaultSettingsPath(), nullptr, SettingsLoadPath());
    form.show();
    return QApplication::exec();
}
