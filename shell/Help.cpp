#include "shell/Help.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <algorithm>

#include "base/Text.h"
#include "ui/Text.h"

namespace {

// Empty: the language the program's texts are in.
QString& ChosenLanguage() {
    static QString language;
    return language;
}

QString ManualHtml(const QString& language) {
    QFile file(QStringLiteral(":/manual/%1.html").arg(language));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

void SetHelpLanguage(const QString& language) {
    ChosenLanguage() =
        language == QLatin1String("en") ? QStringLiteral("en") : QStringLiteral("cs");
}

QString HelpLanguage() {
    if (!ChosenLanguage().isEmpty()) return ChosenLanguage();
    return TextLanguage() == Language::English ? QStringLiteral("en") : QStringLiteral("cs");
}

QString HelpAnchor(const QString& windowName) {
    // The replacement's question belongs to the site window's section.
    if (windowName == QLatin1String("FormNahradit")) return QStringLiteral("FormInstalace");
    static const char* const sections[] = {
        "Form1",      "FormPripojeni",        "Form12",
        "Form4",      "FormKalibraceVystupu", "Form3",
        "Form15",     "FormHledani",          "FormProvoz",
        "FormProfil", "FormInstalace",        "FormKalibraceMeridlem",
    };
    for (const char* name : sections)
        if (windowName == QLatin1String(name)) return windowName;
    return QStringLiteral("top");
}

QString HelpHeading(const QString& manualHtml, const QString& anchor) {
    const QRegularExpression section(
        QStringLiteral("<a name=\"%1\"></a>\\s*(?:</p>\\s*)?<h[12]>([^<]*)</h[12]>")
            .arg(QRegularExpression::escape(anchor)));
    const QRegularExpressionMatch match = section.match(manualHtml);
    return match.hasMatch() ? match.captured(1) : QString();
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
        // Whole on the screen of the window it helps with, not wherever the manager puts it.
        const QWidget* active = QApplication::activeWindow();
        if (QScreen* screen = active ? active->screen() : QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            window->resize(std::min(760, area.width()), std::min(560, area.height()));
            window->move(area.center() - window->rect().center());
        }
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, &QWidget::close);
    }
    const QString anchor = HelpAnchor(windowName);
    const QString language = HelpLanguage();
    QString heading = HelpHeading(ManualHtml(language), anchor);
    const QString help =
        language == QLatin1String("en") ? QStringLiteral("Help") : QStringLiteral("Nápověda");
    window->setWindowTitle(heading.isEmpty() ? help : help + QStringLiteral(" – ") + heading);
    QUrl source(QStringLiteral("qrc:/manual/%1.html").arg(language));
    source.setFragment(anchor);
    window->setSource(source);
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
