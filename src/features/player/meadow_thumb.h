// A Word Meadow illustration beside the senses of an entry: 88 × 88, cropped to fill, through the
// shared image cache so a word looked up again shows its picture at once. A tinted box stands in
// while it loads; a picture that fails takes no room at all.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

class MeadowThumb : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSide = 88;
    static constexpr int kRadius = 12;
    // Illustrations are decoded no wider than this, whatever the server sends.
    static constexpr int kDecodeWidth = 256;

    explicit MeadowThumb(const QString &url, QWidget *parent = nullptr);

    const QString &url() const { return m_url; }
    bool isLoaded() const { return !m_image.isNull(); }
    bool hasFailed() const { return m_failed; }
    // The size the cache is asked to decode at: 256 wide, the height following the aspect.
    static QSize decodeSize();

    QSize sizeHint() const override { return {kSide, kSide}; }

Q_SIGNALS:
    void settled();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void fail();

    QString m_url;
    QImage m_image;
    QPixmap m_scaled;
    bool m_failed = false;
};
