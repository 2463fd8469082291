#include "shell/Help.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QTextBrowser>

#include "ui/Text.h"

QString HelpHeading(const QString& windowName) {
    static const std::pair<const char*, const char*> sections[] = {
        {"FormPripojeni", "Connecting a USB-RS485 converter"},
        {"FormHledani", "Finding modules on a bus"},
        {"FormProvoz", "Traffic monitor"},
        {"FormKalibraceMeridlem", "Calibration with a measuring instrument"},
        {"FormProfil", "Module profiles: back up, compare, restore, clone"},
    };
    for (const auto& [name, heading] : sections)
        if (windowName == QLatin1String(name)) return QString::fromUtf8(heading);
    return QStringLiteral("W_velta for Linux");
}

QString HelpSection(const QString& readme, const QString& heading) {
    const QStringList lines = readme.split(QLatin1Char('\n'));
    int level = 0;
    QStringList out;
    for (const QString& line : lines) {
        int hashes = 0;
        while (hashes < line.size() && line[hashes] == QLatin1Char('#')) ++hashes;
        const bool isHeading =
            hashes > 0 && hashes < line.size() && line[hashes] == QLatin1Char(' ');
        if (level == 0) {
            if (isHeading && line.mid(hashes + 1).trimmed() == heading) {
                level = hashes;
                out << line;
            }
            continue;
        }
        // The title's section ends at the first heading below it; others at the next of theirs.
        if (isHeading && (hashes <= level || level == 1)) break;
        out << line;
    }
    return out.join(QLatin1Char('\n'));
}

QTextBrowser* ShowHelp(const QString& windowName) {
    static QPointer<QTextBrowser> window;
    if (!window) {
        // No parent: a dialog modal to the main window does not block it.
        window = new QTextBrowser;
        window->setObjectName("FormNapoveda");
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setOpenExternalLinks(true);
        window->resize(760, 560);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, &QWidget::close);
    }
    QFile file(QStringLiteral(":/README.md"));
    const QString readme =
        file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    const QString heading = HelpHeading(windowName);
    window->setWindowTitle(QTrF("Nápověda – {1}", heading));
    window->setMarkdown(HelpSection(readme, heading));
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

bool HelpKey::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1 &&
        watched->isWidgetType()) {
        const QWidget* window = static_cast<QWidget*>(watched)->window();
        if (window->objectName() != QStringLiteral("FormNapoveda")) {
            ShowHelp(window->objectName());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
