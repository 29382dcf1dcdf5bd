#pragma once
// Answers the message boxes that the code under test shows, by a script, and records every box
// in the order shown, so that a test can check a whole sequence of dialogs.
//
//   DialogAnswerer answerer{DialogReply::press(QMessageBox::No)};
//   window.close();
//   QCOMPARE(answerer.shown().size(), 1);
//   QCOMPARE(answerer.shown()[0].title, "Unsaved Changes");
//
// Each box is answered from a zero timer once its own modal loop runs, after being found as
// QApplication::activeModalWidget(). A box shown after the script has run out, or without the
// scripted button, is recorded as not answered as scripted and closed, so that a test never
// hangs on it.

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <initializer_list>

namespace torvik::test {

struct DialogReply {
    enum class Action { Press, Escape, Enter, Reject };

    Action action = Action::Escape;
    QMessageBox::StandardButton button = QMessageBox::NoButton;

    static DialogReply press(QMessageBox::StandardButton button) { return {Action::Press, button}; }
    // The Escape key, as a user closes a box without choosing a button.
    static DialogReply escape() { return {Action::Escape, QMessageBox::NoButton}; }
    // The Enter key, sent to the box's focus widget as a keyboard sends it: whatever the box
    // makes its default button answers.
    static DialogReply enter() { return {Action::Enter, QMessageBox::NoButton}; }
    // QDialog::reject(), as the window manager's close button does.
    static DialogReply reject() { return {Action::Reject, QMessageBox::NoButton}; }
};

struct ShownDialog {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // What the code named as default; NoButton when it named none.
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    // The box was the active modal widget when it was answered.
    bool modal = false;
    // False when the script had run out or the scripted button was not on the box; for Enter,
    // false unless the key closed the box through its default button.
    bool answered_as_scripted = false;
    // The button that closed the box; NoButton when none did (reject(), or a box left open).
    QMessageBox::StandardButton clicked = QMessageBox::NoButton;
    // What the snapshot function returned while the box was open (see snapshot_with()).
    QStringList snapshot;
};

class DialogAnswerer : public QObject {
    Q_OBJECT
public:
    // Watches from construction to destruction.
    explicit DialogAnswerer(std::initializer_list<DialogReply> replies = {});

    // Appends a reply for the next box not yet scripted.
    void then(DialogReply reply);

    // Called while each box is open, before it is answered: the state of the window behind a
    // box (the banner, the editor) as the user sees it then.
    void snapshot_with(std::function<QStringList()> snapshot) { snapshot_ = std::move(snapshot); }

    const QList<ShownDialog>& shown() const { return shown_; }
    // Replies scripted but not used yet.
    qsizetype pending() const { return static_cast<qsizetype>(replies_.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void answer(QPointer<QMessageBox> box);

    std::deque<DialogReply> replies_;
    QList<ShownDialog> shown_;
    std::function<QStringList()> snapshot_;
};

} // namespace torvik::test
