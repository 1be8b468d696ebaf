#pragma once

#include <QString>
#include <functional>

class QWidget;

// Every message box of the station goes through here, so that tests can answer it instead
// of a person and no test ever blocks on a modal box.
namespace MessageBoxes {

enum class Kind { Information, Warning, Question };

using Handler = std::function<void(Kind kind, const QString& title, const QString& text)>;

void information(QWidget* parent, const QString& title, const QString& text);
void warning(QWidget* parent, const QString& title, const QString& text);
// A warning that asks Yes or No (No is the default); true for Yes.
bool question(QWidget* parent, const QString& title, const QString& text);

// While a handler is set, questions go to it and are answered by the answerer (No without one).
using Answerer = std::function<bool(const QString& text)>;
void setAnswerer(Answerer answerer);
// An information box with one more button beside OK ("フォルダを開く"), which runs the action.
// Under a test's handler the box is answered with OK.
void informationWithAction(QWidget* parent, const QString& title, const QString& text,
                           const QString& actionCaption, const std::function<void()>& action);

// Replaces the modal boxes (tests); an empty handler restores them.
void setHandler(Handler handler);
Handler handler();

} // namespace MessageBoxes
