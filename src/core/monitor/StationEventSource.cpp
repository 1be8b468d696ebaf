#include "core/monitor/StationEventSource.h"

#include "core/monitor/StationEvents.h"

StationEventSource& StationEventSource::instance()
{
    // Never destroyed: subscribers may still disconnect from it while the program ends.
    static auto* source = [] {
        qRegisterMetaType<StationEvent>();
        auto* created = new StationEventSource;
        StationEvents::subscribe(*created);
        return created;
    }();
    return *source;
}

void StationEventSource::publish(const StationEvent& event)
{
    emit this->event(event);
}
