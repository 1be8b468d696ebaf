#include "app/Station.h"

#include "monitor/frmMain.h"

#include <QApplication>

Station::Station() : m_main(std::make_unique<frmMain>(m_state))
{
    connect(m_main.get(), &frmMain::endProgram, this, &Station::endProgram);
}

Station::~Station() = default;

void Station::start(bool run, bool /*multi*/)
{
    m_main->show();
    if (run)
        m_main->Command15_Click();
    m_main->reportSettings(); // a box shown now still lets the timers run
}

void Station::endProgram()
{
    QApplication::closeAllWindows();
    emit finished();
}
