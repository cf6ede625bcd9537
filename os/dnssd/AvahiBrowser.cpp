/*
 * Turns Avahi's sightings of one service type into complete result lists for the owner. start()
 * makes the poll and the client; once the daemon is running, clientChanged() opens the browser,
 * whose events go through browsed() into the sightings. A change there makes report() post the
 * full list to the owner's queue. Queued work carries its own copy of the data and holds self_
 * weakly, so that destroying the browser or calling cancel() silences whatever is still waiting.
 */
#include "os/dnssd/AvahiBrowser.h"

#include "core/platform/ProgrammingError.h"
#include "os/dnssd/ServiceSightings.h"
#include "os/net/InterfaceFacts.h"

#include <algorithm>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>

namespace kestrova {

// Everything here but the constructor and destructor runs on Avahi's thread.
struct AvahiBrowser::Core {
    Core(std::string t, TcpParameters p, const InterfaceKinds& k)
        : type(std::move(t)), parameters(std::move(p)), kinds(k) {}

    const std::string type;
    const TcpParameters parameters;
    const InterfaceKinds& kinds;
    Queue* queue = nullptr;
    std::weak_ptr<AvahiBrowser*> owner;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    ServiceSightings sightings;
    // Set by the first failure and not cleared: the owner hears of one failure at most, and
    // clientChanged() opens no browser afterwards.
    bool failed = false;

    const AvahiPoll* api() const { return avahi_threaded_poll_get(poll); }

    // The client callback also runs from inside avahi_client_new, before `client` is set: use `c`.
    static void clientChanged(AvahiClient* c, AvahiClientState state, void* context) {
        auto* core = static_cast<Core*>(context);
        // The running state can come more than once, for instance after the daemon has renamed its
        // host, so a browser that exists is kept.
        if (state == AVAHI_CLIENT_S_RUNNING && core->browser == nullptr && !core->failed) {
            core->browse(c);
        } else if (state == AVAHI_CLIENT_FAILURE) {
            core->fail(avahi_client_errno(c));
        }
    }

    void browse(AvahiClient* c) {
        AvahiIfIndex interface = AVAHI_IF_UNSPEC;
        if (parameters.requiredInterface) {
            // The name is looked up when the daemon runs, not at construction. Index 0 means no
            // interface has that name; going on with AVAHI_IF_UNSPEC would bring in services from
            // interfaces the caller ruled out.
            const unsigned index = ::if_nametoindex(parameters.requiredInterface->c_str());
            if (index == 0) {
                fail(AVAHI_ERR_NO_NETWORK);
                return;
            }
            interface = static_cast<AvahiIfIndex>(index);
        }
        browser = avahi_service_browser_new(c, interface, AVAHI_PROTO_UNSPEC, type.c_str(), nullptr,
                                            AvahiLookupFlags(0), &Core::browsed, this);
        if (browser == nullptr) {
            fail(avahi_client_errno(c));
        }
    }

    static void browsed(AvahiServiceBrowser* /*b*/, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* serviceType,
                        const char* domain, AvahiLookupResultFlags /*flags*/, void* context) {
        auto* core = static_cast<Core*>(context);
        switch (event) {
        case AVAHI_BROWSER_NEW:
            core->seen({name, serviceType, domain}, interface, protocol);
            break;
        case AVAHI_BROWSER_REMOVE:
            core->gone({name, serviceType, domain}, interface, protocol);
            break;
        case AVAHI_BROWSER_FAILURE:
            core->fail(avahi_client_errno(core->client));
            break;
        case AVAHI_BROWSER_ALL_FOR_NOW:
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            break;
        }
    }

    void seen(const ServiceInstance& service, AvahiIfIndex interface, AvahiProtocol protocol) {
        // The return value says whether this event calls for a new list; without the check, each
        // event would post one.
        if (sightings.appeared(service, interface, protocol)) {
            report();
        }
    }

    void gone(const ServiceInstance& service, AvahiIfIndex interface, AvahiProtocol protocol) {
        if (sightings.disappeared(service, interface, protocol)) {
            report();
        }
    }

    NetworkInterface describe(AvahiIfIndex index) const {
        char name[IF_NAMESIZE] = {};
        if (::if_indextoname(static_cast<unsigned>(index), name) == nullptr) {
            // The interface may have gone by the time it is described. Index 7 then becomes an
            // interface named "7" of type other, so the result still lists it.
            return NetworkInterface{std::to_string(index), static_cast<unsigned>(index), InterfaceType::other,
                                    false};
        }
        NetworkInterface interface = kinds.describe(name);
        // The kernel's index in this network namespace, which the system's folders may not show.
        interface.index = static_cast<unsigned>(index);
        return interface;
    }

    void report() {
        // Builds the whole current list, not the difference from the last one. There is no check
        // for an empty list, so the owner also hears when the last service has gone.
        std::vector<BrowseResult> results;
        for (const ServiceSightings::Entry& entry : sightings.entries()) {
            BrowseResult result{entry.service, {}};
            for (const int index : entry.interfaces) {
                result.interfaces.push_back(describe(index));
            }
            results.push_back(std::move(result));
        }
        queue->async([weak = owner, results = std::move(results)] {
            if (auto alive = weak.lock(); alive && *alive && (*alive)->onResults) {
                // Call a copy: the handler may replace onResults or release the browser, and
                // `alive` keeps only the holder of the pointer, not the browser.
                const ResultsHandler handler = (*alive)->onResults;
                handler(results);
            }
        });
    }

    void fail(int error) {
        if (failed) {
            return;
        }
        failed = true;
        queue->async([weak = owner, text = std::string(avahi_strerror(error))] {
            if (auto alive = weak.lock(); alive && *alive && (*alive)->onFailure) {
                const FailureHandler handler = (*alive)->onFailure;
                handler(text);
            }
        });
    }
};

AvahiBrowser::AvahiBrowser(std::string type, TcpParameters parameters, const InterfaceKinds& kinds)
    : core_(std::make_shared<Core>(std::move(type), std::move(parameters), kinds)),
      self_(std::make_shared<AvahiBrowser*>(this)) {
    core_->owner = self_;
}

AvahiBrowser::~AvahiBrowser() {
    // Dropped first, so that work already on the queue can no longer lock it.
    self_.reset();
    Core& core = *core_;
    if (core.poll == nullptr) {
        return;
    }
    // With the thread stopped nothing else touches the client.
    avahi_threaded_poll_stop(core.poll);
    // Freeing the client would free its browsers too, so the browser goes first. The poll goes
    // last, because both work through it.
    if (core.browser != nullptr) {
        avahi_service_browser_free(core.browser);
    }
    if (core.client != nullptr) {
        avahi_client_free(core.client);
    }
    avahi_threaded_poll_free(core.poll);
}

void AvahiBrowser::start(Queue& queue) {
    Core& core = *core_;
    if (core.poll != nullptr) {
        programmingError("AvahiBrowser started twice");
    }
    // Needed before avahi_client_new(): clientChanged() may run inside that call, and fail() posts
    // to this queue.
    core.queue = &queue;
    core.poll = avahi_threaded_poll_new();
    if (core.poll == nullptr) {
        programmingError("AvahiBrowser: no memory for the poll");
    }
    avahi_threaded_poll_lock(core.poll);
    int error = 0;
    // Without NO_FAIL: a daemon that is not there is a failure now, and one that leaves is a failure then.
    core.client = avahi_client_new(core.api(), AvahiClientFlags(0), &Core::clientChanged, &core, &error);
    if (core.client == nullptr) {
        core.fail(error);
    }
    avahi_threaded_poll_unlock(core.poll);
    // Started only once the client is stored, so browsed(), which reads core.client for its error,
    // finds it set.
    if (avahi_threaded_poll_start(core.poll) < 0) {
        programmingError("AvahiBrowser: could not start its thread");
    }
}

void AvahiBrowser::cancel() {
    // Only the pointer is emptied. Avahi's thread runs on until the destructor and may still post
    // work, which then finds null and stops.
    if (self_) {
        *self_ = nullptr;
    }
}

ServiceBrowser::Maker AvahiBrowser::maker() {
    // Static because each browser keeps only a reference to it, and it has to outlive them.
    static const InterfaceFacts facts;
    return [](const std::string& type, const TcpParameters& parameters) -> std::shared_ptr<ServiceBrowser> {
        return std::make_shared<AvahiBrowser>(type, parameters, facts);
    };
}

} // namespace kestrova
