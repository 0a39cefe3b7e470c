#pragma once

#include "service/Outcome.h"

#include <QUrl>

#include <string>

namespace vardeen {

// The local service that this client started, as every request sees it: a request to it
// goes to the address it runs at now, and a request that finds it stopped starts it again
// first. A service the client did not start has no supervisor and is never restarted.
class ServiceSupervisor {
public:
    virtual ~ServiceSupervisor() = default;

    // Whether `url` is an address of the supervised service: the one it was started at or
    // one it has run at since.
    virtual bool serves(const QUrl& url) const = 0;

    // Whether the service has stopped; waits up to `milliseconds` for one that is ending.
    virtual bool hasStopped(int milliseconds) = 0;

    // `url` moved to the address the service runs at now, starting it again first when it
    // has stopped; or why it cannot run, in words that name the local service.
    virtual Outcome<QUrl> route(const QUrl& url) = 0;

    // Why the service stopped, in the same words, for a request it stopped under.
    virtual std::string stoppedText() const = 0;

    // The last line the service wrote (a start that failed included): its own reason, short
    // enough for a screen that has a few lines to say it in.
    virtual std::string lastLogLine() const = 0;
};

// The supervisor that requests consult; null (the default) when the client started no
// service. The caller keeps it alive while it is set.
void setServiceSupervisor(ServiceSupervisor* supervisor);
ServiceSupervisor* serviceSupervisor();

} // namespace vardeen
