#include "dialog_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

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
    const qsizetype index = shown_.size() - 1;

    switch (reply.action) {
    case DialogReply::Action::Press:
        if (button)
            button->click();
        break;
    case DialogReply::Action::Escape:
        QTest::keyClick(box.data(), Qt::Key_Escape);
        break;
    case DialogReply::Action::Enter: {
        // A key goes to the focus widget: a focused push button takes Enter itself.
        QWidget* target = box->focusWidget() ? box->focusWidget() : box.data();
        QTest::keyClick(target, Qt::Key_Return);
        const auto* pressed = box ? qobject_cast<QPushButton*>(box->clickedButton()) : nullptr;
        shown_[index].answered_as_scripted =
            box && !box->isVisible() && pressed != nullptr && pressed->isDefault();
        break;
    }
    case DialogReply::Action::Reject:
        box->reject();
        break;
    }
    if (!box)
        return;
    if (box->isVisible()) {
        // The reply left the box open (Escape on a box without an escape button, a button not
        // on it, a script that ran out): it must still go away.
        shown_[index].answered_as_scripted = false;
        box->reject();
        return;
    }
    if (QAbstractButton* closed_by = box->clickedButton())
        shown_[index].clicked = box->standardButton(closed_by);
}

} // namespace torvik::test
