// "Nápověda" (F1): the user's manual at the section of the window in use, in the chosen
// language, in a window of its own that stays usable beside the dialogs.
#pragma once

#include <QObject>
#include <QString>

class QTextBrowser;
class QWidget;

// The manual's language: "cs" or "en"; the program's language until one is set.
void SetHelpLanguage(const QString& language);
QString HelpLanguage();

// The manual's section anchor for a window (by its object name); "top" for a window without
// a section of its own.
QString HelpAnchor(const QString& windowName);

// The heading of the section under anchor in the manual's HTML; empty when there is none.
QString HelpHeading(const QString& manualHtml, const QString& anchor);

// The widest a manual's picture is shown in the help window: its width without the margins
// and a scroll bar.
int HelpPictureWidth(const QWidget* help);

// Shows the section for windowName in the help window, which it opens when needed.
QTextBrowser* ShowHelp(const QString& windowName);

// F1 anywhere in the program, a dialog included, opens the help of the active window.
class HelpKey : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
