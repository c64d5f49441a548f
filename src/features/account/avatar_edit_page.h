// "/settings/profile/avatar": the preview, a photo from the user's pictures, the built-in avatars
// of both genders with their skin tones, and Save, which commits the choice to the profile.
#pragma once

#include "models/builtin_avatar.h"
#include "platform/future.h"

#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AvatarEditPreview;
class AvatarGalleryRow;
class AvatarGenderPager;
class AvatarPageIndicator;
class AvatarSaveBar;
class PageBackBar;

// What the page has chosen. At most one of the built-in item and the gallery picture is set.
class AvatarEditPageState : public QObject
{
    Q_OBJECT
public:
    explicit AvatarEditPageState(QWidget *page);

    int currentPage() const { return m_currentPage; }
    void setCurrentPage(int page);
    bool isPicking() const { return m_picking; }
    const std::optional<BuiltinAvatarItem> &selectedItem() const { return m_selected; }
    BuiltinAvatarSkin selectedSkin() const { return m_skin; }
    const std::optional<QByteArray> &galleryBytes() const { return m_gallery; }
    bool hasSelection() const { return m_selected || m_gallery; }

    // A skin circle of the expanded item: selects it, dropping any picture.
    void onSelectSkin(const BuiltinAvatarItem &item, BuiltinAvatarSkin skin);
    // A cropped picture: selects it, dropping any built-in item.
    void setGalleryBytes(const QByteArray &bytes);
    qk::Future<void> pickFromGallery();
    qk::Future<void> save();

Q_SIGNALS:
    void changed();

private:
    void setPicking(bool picking);

    QPointer<QWidget> m_page;
    int m_currentPage = 0;
    bool m_picking = false;
    std::optional<BuiltinAvatarItem> m_selected;
    BuiltinAvatarSkin m_skin = BuiltinAvatarSkin::light;
    std::optional<QByteArray> m_gallery;
};

class AvatarEditPage : public QWidget
{
    Q_OBJECT
public:
    explicit AvatarEditPage(QWidget *parent = nullptr);

    AvatarEditPageState &state() const { return *m_state; }
    AvatarEditPreview *preview() const { return m_preview; }
    AvatarGalleryRow *galleryRow() const { return m_gallery; }
    AvatarGenderPager *pager() const { return m_pager; }
    AvatarPageIndicator *pageIndicator() const { return m_indicator; }
    AvatarSaveBar *saveBar() const { return m_save; }

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    void refresh();

    AvatarEditPageState *m_state;
    PageBackBar *m_back;
    AvatarEditPreview *m_preview;
    AvatarGalleryRow *m_gallery;
    AvatarPageIndicator *m_indicator;
    AvatarGenderPager *m_pager;
    AvatarSaveBar *m_save;
    QLayout *m_column;
};
