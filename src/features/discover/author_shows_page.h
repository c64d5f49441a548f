// The page "/author": the shows the server knows for one author, as a grid of covers. A tap on a
// tile opens that show's page in the discover tab.
#pragma once

#include "models/podcast_records.h"

#include <QVariant>
#include <QWidget>

#include <memory>
#include <optional>

class QStackedWidget;
class ShowGridView;

class AuthorShowsPage : public QWidget
{
    Q_OBJECT
public:
    explicit AuthorShowsPage(const std::optional<QString> &author, QWidget *parent = nullptr);
    ~AuthorShowsPage() override;

    // The arguments themselves when they are a non-empty text.
    static std::optional<QString> readAuthor(const QVariant &arguments);

    const QString &author() const { return m_author; }
    bool isLoading() const { return m_loading; }
    const std::optional<QString> &errorText() const { return m_error; }
    // The shows the grid shows now (minor mode applied).
    QList<AuthorShowItem> shownItems() const;
    void load();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void rebuild();
    QString m_author;
    bool m_loading = true;
    std::optional<QString> m_error;
    QList<AuthorShowItem> m_shows;
    QStackedWidget *m_body;
    ShowGridView *m_grid = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    int m_generation = 0;
};
