#pragma once
// Answers the file dialogs that the code under test shows: each is given a path and accepted,
// or cancelled when the path is empty; records each dialog's title.

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

namespace torvik::test {

class FileDialogAnswerer : public QObject {
public:
    // `name_filter`, when given, is chosen in the dialog before the path.
    explicit FileDialogAnswerer(QString path, QString name_filter = {})
        : path_(std::move(path)), name_filter_(std::move(name_filter))
    {
        qApp->installEventFilter(this);
    }

    const QStringList& titles() const { return titles_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* dialog = qobject_cast<QFileDialog*>(watched)) {
                titles_ << dialog->windowTitle();
                QTimer::singleShot(0, this, [this, guarded = QPointer<QFileDialog>(dialog)] {
                    if (!guarded)
                        return;
                    if (path_.isEmpty()) {
                        guarded->reject();
                        return;
                    }
                    if (!name_filter_.isEmpty()) {
                        guarded->selectNameFilter(name_filter_);
                        // As a user's choice: the dialog's own signal, which selectNameFilter
                        // does not send.
                        emit guarded->filterSelected(guarded->selectedNameFilter());
                    }
                    guarded->selectFile(path_);
                    QMetaObject::invokeMethod(guarded.data(), "accept");
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString path_;
    QString name_filter_;
    QStringList titles_;
};

} // namespace torvik::test
