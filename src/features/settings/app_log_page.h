// The in-app log: the logger's records, newest first, with copy and clear.
#pragma once

#include <QAbstractListModel>
#include <QWidget>

class AppLogger;
class QListView;
class QLabel;
class QPushButton;
class QStackedWidget;
class PageBackBar;

// The logger's ring as a list model, newest first; it follows the logger's revision.
class AppLogModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit AppLogModel(AppLogger &logger, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    static constexpr int LevelRole = Qt::UserRole + 1;

private:
    void reload();
    AppLogger &m_logger;
    QList<struct AppLogRecord> m_records;
};

class AppLogPage : public QWidget
{
    Q_OBJECT
public:
    explicit AppLogPage(QWidget *parent = nullptr);

    // Copies every record, oldest first, one blank line between records.
    void copyAll();
    void clearAll();
    static QString copiedText(const QList<struct AppLogRecord> &records);

    QListView *list() const { return m_list; }

Q_SIGNALS:
    void backRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void restyle();
    void updateEmpty();

    AppLogger &m_logger;
    PageBackBar *m_bar;
    QPushButton *m_copy;
    QPushButton *m_clear;
    QStackedWidget *m_body;
    QLabel *m_empty;
    QListView *m_list;
    AppLogModel *m_model;
};
