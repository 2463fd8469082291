// The traffic monitor: every exchange with the module as it happens, decoded, beside the
// other windows (not modal). Its source is the session's tap while it is open, or a
// listen-only device on a line another master drives, with statistics per module address.
// Every line can also go to a log file as it comes.
#pragma once

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/ModuleSession.h"
#include "live/ListenMonitor.h"
#include "live/Traffic.h"
#include "live/TrafficLog.h"

// The shown lines as a table; rows point into the window's history.
class TrafficModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Reset(std::vector<const TrafficLine*> lines);
    void Append(const std::vector<const TrafficLine*>& lines);
    void RemoveFront(int count);
    const TrafficLine* Line(int row) const { return rows_[static_cast<size_t>(row)]; }
    const std::deque<const TrafficLine*>& Rows() const { return rows_; }

private:
    std::deque<const TrafficLine*> rows_;
};

class TFormProvoz : public QWidget {
    Q_OBJECT
public:
    explicit TFormProvoz(ModuleSession& session, QWidget* parent = nullptr);
    ~TFormProvoz() override;

    QTableView* TableProvoz;
    QPushButton* ButtonPauza;
    QPushButton* ButtonVymazat;
    QCheckBox* CheckJenChyby;
    QPushButton* ButtonUlozit;
    QLabel* LabelPocet;
    // The source: this program's exchanges, or listening on a device.
    QComboBox* ComboZdroj;
    QLineEdit* EditZarizeni;
    QComboBox* ComboRychlost;
    QComboBox* ComboProtokol;
    QComboBox* ComboParita;
    QPushButton* ButtonPoslech;
    QCheckBox* CheckZaznam;
    QLabel* LabelZdroj;
    QTableWidget* TableStatistika;

    const TrafficHistory& History() const { return history_; }
    TrafficModel* Model() const { return model_; }
    bool Paused() const { return paused_; }
    // The settings file that keeps the window's place, size and column widths: they are
    // taken from it now and written back when the window closes.
    void SetSettingsPath(const std::string& path);
    // The link's own name ("COM3", "RB-340 127.0.0.1:5000") for exchanges of kind; the
    // interface column shows it instead of the kind's name.
    void SetLinkName(uint8_t kind, const std::string& name);
    // Writes the place, size and column widths; 0 or the error of the write.
    int SaveLayout();

public slots:
    void ButtonPauzaClick();
    void ButtonVymazatClick();
    void CheckJenChybyClick();
    void ButtonUlozitClick();
    // Writes what is shown to path, as text or as CSV; false with the reason shown.
    bool SaveTo(const QString& path, bool csv);
    // Takes what the tap has delivered since the last call (a timer calls it).
    void Drain();
    void ComboZdrojChange();
    // Starts or ends listening on the device the entries name.
    void ButtonPoslechClick();
    // Starts or ends the continuous log (the file is asked for).
    void CheckZaznamClick();
    bool Listening() const { return listen_.Running(); }
    const std::string& LogPath() const { return logPath_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The log file's name, from a file dialog; empty when cancelled. Tests replace it.
    virtual QString ChooseLogFile();

private:
    void LoadLayout();
    TrafficLine Decode(const TrafficRecord& record);
    void FitColumns(size_t newest);
    // The meaning column fills what the others leave, down to meaningMinWidth_.
    void FitMeaning();
    void Rebuild();
    void ShowCount();
    void ShowStatistics();
    // The link's delivery margin, under the exchanges while they are the source.
    void ShowMargin();
    void StopListening();

    ModuleSession& session_;
    std::string settingsPath_;
    uint8_t linkKind_ = 0;
    std::string linkName_;
    int token_ = 0;
    // Filled by the tap on the session's worker, emptied here.
    struct Feed {
        std::mutex mutex;
        std::vector<TrafficRecord> records;
        std::vector<TrafficLine> heard;  // from the listening thread, decoded
        std::string ended;               // why listening ended by itself
    };
    std::shared_ptr<Feed> feed_;
    TrafficDecoder decoder_;
    TrafficHistory history_;
    std::vector<TrafficLine> held_;  // decoded while paused
    TrafficModel* model_;
    QTimer drainTimer_;
    bool paused_ = false;
    size_t failures_ = 0;
    ListenMonitor listen_;
    TrafficLog log_;
    std::string logPath_;
    int source_ = -1;                           // the source whose lines are shown
    std::optional<DeliveryMarginInfo> margin_;  // the last one the exchanges reported
    int meaningMinWidth_ = 0;
};
