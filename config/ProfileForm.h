// The module profile dialog (logic in Profile): saving the module's configuration to a file,
// and restoring it from one. A restore shows the difference table first and writes only
// after "Zapsat", only the differing bytes, each verified, with a fresh comparison at the end.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <memory>
#include <vector>

#include "base/Dekl.h"
#include "config/Profile.h"
#include "ui/FormKit.h"

class TFormProfil : public SessionDialog {
    Q_OBJECT
public:
    enum class Mode { Save, Restore };

    explicit TFormProfil(QWidget* owner = nullptr);
    void SetData(TData* shared) { data_ = shared; }
    // The file and what to do with it; set before the dialog is shown.
    void SetFile(Mode mode, const QString& path);

    Mode FileMode() const { return mode_; }
    // The differences shown (restore), as the table shows them.
    const std::vector<ProfileDifference>& Differences() const { return differences_; }

public slots:
    void FormShow();
    // "Zapsat": the restore plan of the differences shown, each byte verified, then a fresh
    // comparison.
    void Button1Click();
    // "Porovnat znovu": reads the module again and shows the differences.
    void Button2Click();
    void Button3Click();  // "Zavřít"
    void ScopeChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void SetBusy(bool busy) override;

private:
    // Goes on once the file was read: shows what it holds, or why it cannot be used.
    void Loaded(const std::string& error);
    RestoreOptions Options() const;
    void Compare();
    void ShowDifferences();
    void ShowImage(const ConfigImage& image);
    void Save();

    TData* data_ = nullptr;
    Mode mode_ = Mode::Restore;
    QString path_;
    bool loaded_ = false;
    Profile profile_;
    bool haveModule_ = false;
    ConfigImage module_;
    std::vector<ProfileDifference> differences_;

    QLabel *Label1, *Label2, *Label3;
    QTableWidget* Table1;
    QCheckBox *CheckBox1, *CheckBox2;
    QPushButton *Button1, *Button2, *Button3;
    QLabel* Panel;
};
