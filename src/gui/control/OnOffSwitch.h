#pragma once

#include <QAbstractButton>
#include <QColor>

// The camera's power switch: a two-state button that shows a caption on a coloured face. Its
// change notification (toggled) fires whenever the state changes, also when the program sets
// it, so the window's handler sees every change. The window decides caption and colour.
class OnOffSwitch final : public QAbstractButton
{
    Q_OBJECT
public:
    explicit OnOffSwitch(QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    void setOn(bool on) { setChecked(on); }

    // The face colour; the caption is drawn in black or white, whichever reads on it.
    void setColour(const QColor& colour);
    QColor colour() const { return m_colour; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QColor m_colour;
};
