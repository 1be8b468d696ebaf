#include "core/platform/IdleExit.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <cstdio>
#include <unistd.h>

namespace IdleExit {
namespace {

// Watches every object's events for the first exposed window, then ends the program when the
// event loop is next about to wait.
class FirstExposure : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && !m_exposed) {
            m_exposed = true;
            auto* dispatcher = QAbstractEventDispatcher::instance();
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [dispatcher] {
                // The loop may be about to wait with work still queued (posted events, due
                // timers, window events): all of it is done first, so idle means nothing left.
                while (dispatcher->processEvents(QEventLoop::AllEvents)) {
                }
                std::fflush(nullptr);
                _exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_exposed = false;
};

} // namespace

void installFromEnvironment()
{
    if (qEnvironmentVariableIntValue("VANTIX_EXIT_AT_IDLE") != 1 || !QCoreApplication::instance())
        return;
    QCoreApplication::instance()->installEventFilter(
        new FirstExposure(QCoreApplication::instance()));
}

} // namespace IdleExit
