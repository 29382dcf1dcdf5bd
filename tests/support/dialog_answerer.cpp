#include "dialog_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace torvik::test {

DialogAnswerer::DialogAnswerer(std::initializer_list<DialogReply> replies) : replies_(replies)
{
    qApp->installEventFilter(this);
}

void DialogAnswerer::then(DialogReply reply)
{
    replies_.push_back(reply);
}

bool DialogAnswerer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            // exec() shows the box before it enters its loop: answer from within that loop.
            QTimer::singleShot(0, this,
                               [this, guarded = QPointer<QMessageBox>(box)] { answer(guarded); });
        }
    }
    return QObject::eventFilter(watched, event);
}

void DialogAnswerer::answer(QPointer<QMessageBox> box)
{
    if (!box || !box->isVisible())
        return;

    ShownDialog dialog;
    dialog.title = box->windowTitle();
    dialog.text = box->text();
    dialog.icon = box->icon();
    dialog.buttons = box->standardButtons();
    if (QPushButton* default_button = box->defaultButton())
        dialog.default_button = box->standardButton(default_button);
    dialog.modal = QApplication::activeModalWidget() == box;
    if (snapshot_)
        dialog.snapshot = snapshot_();

    const bool scripted = !replies_.empty();
    const DialogReply reply = scripted ? replies_.front() : DialogReply::escape();
    if (scripted)
        replies_.pop_front();
    QAbstractButton* button =
        reply.action == DialogReply::Action::Press ? box->button(reply.button) : nullptr;
    dialog.answered_as_scripted =
        scripted && (reply.action != DialogReply::Action::Press || button != nullptr);
    shown_.append(dialog);

    switch (reply.action) {
    case DialogReply::Action::Press:
        if (button) {
            button->click();
            return;
        }
        break;
    case DialogReply::Action::Escape:
        QTest::keyClick(box.data(), Qt::Key_Escape);
        if (scripted)
            return;
        break;
    case DialogReply::Action::Reject:
        box->reject();
        return;
    }
    // Not answered as scripted: the box must still go away, and Escape does nothing on a box
    // without an escape button.
    if (box && box->isVisible())
        box->reject();
}

} // namespace torvik::test
