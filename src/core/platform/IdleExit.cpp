#include "core/platform/IdleExit.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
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
            connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                    this, [] {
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
