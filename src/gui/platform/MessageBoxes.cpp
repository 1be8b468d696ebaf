/*
 * Routes the station's message boxes: each call goes to an installed Handler (or, for questions,
 * an Answerer) when one is set, and otherwise shows a modal QMessageBox. Both are kept in
 * function-local statics, replaced by setHandler and setAnswerer; handler() and answerer() return
 * them by value.
 */
#include "gui/platform/MessageBoxes.h"

#include <QMessageBox>
#include <QPushButton>

namespace MessageBoxes {
namespace {

Handler& handlerStorage()
{
    static Handler handler;
    return handler;
}

Answerer& answererStorage()
{
    static Answerer answerer;
    return answerer;
}

void show(QWidget* parent, Kind kind, const QString& title, const QString& text)
{
    if (const Handler& handler = handlerStorage()) {
        handler(kind, title, text);
        return;
    }
    // Every kind other than Warning, Question included, shows as an information box.
    if (kind == Kind::Warning)
        QMessageBox::warning(parent, title, text);
    else
        QMessageBox::information(parent, title, text);
}

} // namespace

void information(QWidget* parent, const QString& title, const QString& text)
{
    show(parent, Kind::Information, title, text);
}

void warning(QWidget* parent, const QString& title, const QString& text)
{
    show(parent, Kind::Warning, title, text);
}

void informationWithAction(QWidget* parent, const QString& title, const QString& text,
                           const QString& actionCaption, const std::function<void()>& action)
{
    if (const Handler& handler = handlerStorage()) {
        handler(Kind::Information, title, text);
        return;
    }
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    // The extra button sits beside Ok; action runs only if it was pressed, after the box has
    // closed.
    QPushButton* extra = box.addButton(actionCaption, QMessageBox::ActionRole);
    box.exec();
    if (box.clickedButton() == extra)
        action();
}

bool question(QWidget* parent, const QString& title, const QString& text, const QString& yesCaption,
              const QString& noCaption)
{
    // An Answerer comes before a Handler; a Handler alone only hears of the question, and the
    // answer is then yes.
    if (const Answerer& answerer = answererStorage())
        return answerer(title, text);
    if (const Handler& handler = handlerStorage()) {
        handler(Kind::Question, title, text);
        return true;
    }
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(yesCaption, QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(noCaption, QMessageBox::RejectRole);
    // No is both the default and the escape button, so Enter or Esc returns false.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

void setAnswerer(Answerer answerer)
{
    answererStorage() = std::move(answerer);
}

Answerer answerer()
{
    return answererStorage();
}

void setHandler(Handler handler)
{
    handlerStorage() = std::move(handler);
}

Handler handler()
{
    return handlerStorage();
}

} // namespace MessageBoxes
