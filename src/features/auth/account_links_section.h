// The settings tab's "Linked Accounts" section: the sign-in methods of the signed-in user, each with
// Link or Unlink, and the phone. It loads the user each time it is expanded and after every change.
#pragma once

#include "platform/future.h"

#include <QWidget>

#include <nlohmann/json.hpp>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QVariantAnimation;

class AccountLinksSection : public QWidget
{
    Q_OBJECT
public:
    explicit AccountLinksSection(QWidget *parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    bool isBusy() const { return m_busy; }
    const std::optional<nlohmann::json> &user() const { return m_user; }
    std::optional<QString> error() const { return m_error; }

    void setExpanded(bool expanded);
    qk::Future<void> refresh();
    // Links the provider (no identity yet) or unlinks its identity.
    qk::Future<void> change(const QString &provider);

    // "Phone (ending 1234)": the last four characters, the whole phone when it has fewer than five.
    static QString phoneEnding(const QString &phone);

protected:
    void showEvent(QShowEvent *) override;

private:
    void rebuild();
    void setBusy(bool busy);
    // The user's identity of the provider (the last one when there are several), or none.
    std::optional<nlohmann::json> identityOf(const QString &provider) const;
    // The ways in that stay after unlinking the identity, in the user's order.
    QStringList remainingMethods(const QString &identityId) const;

    bool m_expanded = false;
    bool m_busy = false;
    bool m_guarded = false;
    std::optional<nlohmann::json> m_user;
    std::optional<QString> m_error;
    QWidget *m_header;
    QWidget *m_chevron;
    QWidget *m_body;
    QVBoxLayout *m_rows;
    QVariantAnimation *m_turn;
    double m_chevronTurn = 0;
    friend class AccountLinksChevron;
};

// Registers the settings tab's linked-accounts section; run once by the start-up registration.
void installAccountLinksSection();
