/*
 * Lets the user choose files in Qt's own dialogs and reduces the chosen URLs to local paths. The
 * dialog call returns only when the user is done, so the future is already complete.
 */
#include "platform/file_picker.h"

#include <QFileDialog>

namespace qk {

Future<QList<QUrl>> DialogFilePicker::pick(QWidget *context, const FilePickRequest &request)
{
    const QUrl start = request.startFolder.isEmpty() ? QUrl() : QUrl::fromLocalFile(request.startFolder);
    QList<QUrl> picked;
    if (request.several) {
        picked = QFileDialog::getOpenFileUrls(context, request.title, start, request.nameFilter);
    } else {
        const QUrl one = QFileDialog::getOpenFileUrl(context, request.title, start, request.nameFilter);
        // Cancelling gives an empty URL; skipping it makes the result an empty list.
        if (!one.isEmpty())
            picked.append(one);
    }
    return Future<QList<QUrl>>::ready(picked);
}

QStringList localPathsOf(const QList<QUrl> &picked)
{
    QStringList paths;
    for (const QUrl &url : picked)
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    return paths;
}

} // namespace qk
