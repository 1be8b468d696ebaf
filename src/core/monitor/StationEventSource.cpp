#include "core/monitor/StationEventSource.h"

StationEventSource& StationEventSource::instance()
{
    // Never destroyed: subscribers may still disconnect from it while the program ends.
    static auto* source = [] {
        qRegisterMetaType<StationEvent>();
        return new StationEventSource;
    }();
    return *source;
}

void StationEventSource::publish(const StationEvent& event)
{
    emit this->event(event);
}
