// Choosing files to open: the desktop's file dialog, asked by a page for one or several files.
#pragma once

#include "platform/future.h"

#include <QList>
#include <QString>
#include <QUrl>

class QWidget;

namespace qk {

struct FilePickRequest
{
    QString title;
    // The folder the dialog starts in; empty for the dialog's own choice.
    QString startFolder;
    // One file-dialog filter ("Images (*.png *.jpg)"); empty for every file.
    QString nameFilter;
    bool several = false;
};

class FilePicker
{
public:
    virtual ~FilePicker() = default;
    // The picked files in the order picked; none when the user cancelled. context is the page that
    // asked: the dialog is modal over its window.
    virtual Future<QList<QUrl>> pick(QWidget *context, const FilePickRequest &request) = 0;
};

// The desktop's file dialog.
class DialogFilePicker final : public FilePicker
{
public:
    Future<QList<QUrl>> pick(QWidget *context, const FilePickRequest &request) override;
};

// The local paths among picked files; any other address is left out.
QStringList localPathsOf(const QList<QUrl> &picked);

} // namespace qk
