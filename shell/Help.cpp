/*
 * Opens the manual at the section for the window in use when F1 is pressed. HelpKey's event filter
 * takes the key and passes the top-level window's object name to ShowHelp, which maps it to an
 * anchor, picks the language, finds the section's heading in the page's text for the title, and
 * loads the page in a browser window. That window is reused until it is closed. A language set
 * through SetHelpLanguage goes before that of the program's texts.
 */
#include "shell/Help.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <vector>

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

// Pictures wider than maxWidth are shown at that width, so that the text beside them needs no
// sideways scrolling (the traffic monitor's is wider than the help window).
void FitPictures(QTextDocument* document, int maxWidth) {
    struct Picture {
        int position;
        int length;
        QTextImageFormat format;
    };
    // Collected first and changed afterwards, because setting a format alters the fragments the
    // loop is walking over. The positions stay right, as a new format leaves the text's length
    // alone.
    std::vector<Picture> wide;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat()) continue;
            QTextImageFormat format = fragment.charFormat().toImageFormat();
            const QImage image =
                document->resource(QTextDocument::ImageResource, QUrl(format.name()))
                    .value<QImage>();
            if (image.isNull() || image.width() <= maxWidth) continue;
            format.setWidth(maxWidth);
            // Keeps the proportions: a picture of 1000 by 500 with maxWidth 700 becomes 700 by
            // 350.
            format.setHeight(static_cast<double>(image.height()) * maxWidth / image.width());
            wide.push_back({fragment.position(), fragment.length(), format});
        }
    }
    for (const Picture& p : wide) {
        QTextCursor cursor(document);
        cursor.setPosition(p.position);
        cursor.setPosition(p.position + p.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(p.format);
    }
}

}  // namespace

void SetHelpLanguage(const QString& language) {
    // Anything but "en" chooses Czech, so after the first call the language of the program's texts
    // is no longer asked for.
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
    // A window without a section of its own opens the manual at its start.
    return QStringLiteral("top");
}

int HelpPictureWidth(const QWidget* help) {
    // Leaves 24 pixels on each side and room for the scroll bar: with a bar of 16, a window 760
    // wide gives 760 - 64 = 696. The result never drops below 200.
    const int margins = 2 * 24 + help->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return std::max(200, help->width() - margins);
}

QString HelpHeading(const QString& manualHtml, const QString& anchor) {
    // The heading must follow the anchor directly, with at most a closing paragraph tag and white
    // space between, and hold no tags itself. Otherwise the result is empty and ShowHelp titles
    // the window with the word for help alone.
    const QRegularExpression section(
        QStringLiteral("<a name=\"%1\"></a>\\s*(?:</p>\\s*)?<h[12]>([^<]*)</h[12]>")
            .arg(QRegularExpression::escape(anchor)));
    const QRegularExpressionMatch match = section.match(manualHtml);
    return match.hasMatch() ? match.captured(1) : QString();
}

QTextBrowser* ShowHelp(const QString& windowName) {
    // Goes back to null when the closed window deletes itself, so the next call builds a new one.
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
            // Centres the window: on an area of 1920 by 1040 at 0,0 the centres are 959,519 and
            // 379,279, which puts a window of 760 by 560 at 580,240.
            window->move(area.center() - window->rect().center());
        }
        // With no parent to delete it, the window is closed, and so deleted, when the program
        // quits.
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
    // Comes after setSource, since the pictures belong to the loaded page. Repeating it is
    // harmless: sizes are worked out from the picture itself, not from the format set before.
    FitPictures(window->document(), HelpPictureWidth(window));
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

bool HelpKey::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1 &&
        watched->isWidgetType()) {
        // The key may arrive at a control inside the window, so the name is taken from its
        // top-level window. F1 in the help window itself is passed on.
        const QWidget* window = static_cast<QWidget*>(watched)->window();
        if (window->objectName() != QStringLiteral("FormNapoveda")) {
            ShowHelp(window->objectName());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
