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
// An information box with one more button beside OK ("フォルダを開く"), which runs the action.
// Under a test's handler the box is answered with OK.
void informationWithAction(QWidget* parent, const QString& title, const QString& text,
                           const QString& actionCaption, const std::function<void()>& action);

// Asks the operator to choose between doing something (yes, captioned yesCaption) and not
// doing it (no, the default button, so that Enter changes nothing); true for yes.
bool question(QWidget* parent, const QString& title, const QString& text, const QString& yesCaption,
              const QString& noCaption);

// Answers questions instead of a person (tests). Without one, a test's handler sees the
// question as Kind::Question and the answer is yes, as if the operator had not been asked.
using Answerer = std::function<bool(const QString& title, const QString& text)>;
void setAnswerer(Answerer answerer);
Answerer answerer();

// Replaces the modal boxes (tests); an empty handler restores them.
void setHandler(Handler handler);
Handler handler();

} // namespace MessageBoxes
