#include "os/dnssd/AvahiAdvertiser.h"

#include "core/platform/ProgrammingError.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

namespace kestrova {

// Everything here but the constructor and destructor runs on Avahi's thread, or under its lock.
struct AvahiAdvertiser::Core {
    Core(Queue& q, Service s, std::weak_ptr<AvahiAdvertiser*> o)
        : queue(q), service(std::move(s)), name(service.name), owner(std::move(o)) {}

    Queue& queue;
    const Service service;
    std::string name; // the name asked for now: the given one, or an alternative after a collision
    std::weak_ptr<AvahiAdvertiser*> owner;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    AvahiTimeout* retry = nullptr;

    const AvahiPoll* api() const { return avahi_threaded_poll_get(poll); }

    void connect() {
        int error = 0;
        // NO_FAIL: the client waits for a daemon that is not (yet) running and follows its restarts.
        AvahiClient* made = avahi_client_new(api(), AVAHI_CLIENT_NO_FAIL, &Core::clientChanged, this, &error);
        if (made == nullptr) {
            // No system bus at all: try again later.
            scheduleRetry();
            return;
        }
        client = made;
    }

    void scheduleRetry() {
        timeval due{};
        avahi_elapse_time(&due, static_cast<unsigned>(retryDelay * 1000), 0);
        if (retry == nullptr) {
            retry = api()->timeout_new(api(), &due, &Core::retryDue, this);
        } else {
            api()->timeout_update(retry, &due);
        }
    }

    static void retryDue(AvahiTimeout* /*timeout*/, void* context) {
        auto* core = static_cast<Core*>(context);
        core->api()->timeout_update(core->retry, nullptr);
        if (core->client != nullptr && avahi_client_get_state(core->client) == AVAHI_CLIENT_FAILURE) {
            avahi_client_free(core->client);
            core->client = nullptr;
        }
        if (core->client == nullptr) {
            core->connect();
        } else if (avahi_client_get_state(core->client) == AVAHI_CLIENT_S_RUNNING) {
            core->publish(core->client);
        }
    }

    void dropGroup() {
        if (group != nullptr) {
            avahi_entry_group_free(group);
            group = nullptr;
        }
    }

    // The client callback also runs from inside avahi_client_new, before `client` is set: use `c`.
    static void clientChanged(AvahiClient* c, AvahiClientState state, void* context) {
        auto* core = static_cast<Core*>(context);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            core->publish(c);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The daemon renames its host; our records go back in once it runs again.
            if (core->group != nullptr) {
                avahi_entry_group_reset(core->group);
            }
            break;
        case AVAHI_CLIENT_CONNECTING:
            // The daemon went away; what it held is gone with it.
            core->dropGroup();
            break;
        case AVAHI_CLIENT_FAILURE:
            // Lost the bus itself: start over with a new client, outside this callback.
            core->dropGroup();
            if (core->client == c) {
                core->scheduleRetry();
            }
            break;
        }
    }

    void publish(AvahiClient* c) {
        if (group == nullptr) {
            group = avahi_entry_group_new(c, &Core::groupChanged, this);
            if (group == nullptr) {
                scheduleRetry();
                return;
            }
        }
        if (!avahi_entry_group_is_empty(group)) {
            return;
        }
        for (;;) {
            const int result = avahi_entry_group_add_service(
                group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name.c_str(),
                service.type.c_str(), nullptr, nullptr, service.port, nullptr);
            if (result == AVAHI_ERR_COLLISION) {
                // Taken on this machine already.
                rename();
                continue;
            }
            if (result < 0 || avahi_entry_group_commit(group) < 0) {
                avahi_entry_group_reset(group);
                scheduleRetry();
            }
            return;
        }
    }

    void rename() {
        char* next = avahi_alternative_service_name(name.c_str());
        name = next;
        avahi_free(next);
    }

    static void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state, void* context) {
        auto* core = static_cast<Core*>(context);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            core->report(core->name);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Another machine holds the name.
            core->rename();
            avahi_entry_group_reset(g);
            core->publish(avahi_entry_group_get_client(g));
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            avahi_entry_group_reset(g);
            core->scheduleRetry();
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }

    void report(std::string registered) {
        queue.async([owner = owner, registered = std::move(registered)] {
            if (auto alive = owner.lock(); alive && (*alive)->onRegistered) {
                (*alive)->onRegistered(registered);
            }
        });
    }
};

AvahiAdvertiser::AvahiAdvertiser(Queue& queue, Service service)
    : queue_(queue), self_(std::make_shared<AvahiAdvertiser*>(this)) {
    core_ = std::make_shared<Core>(queue_, std::move(service), self_);
}

AvahiAdvertiser::~AvahiAdvertiser() {
    self_.reset();
    Core& core = *core_;
    if (core.poll == nullptr) {
        return;
    }
    // With the thread stopped, nothing else touches the client: free it here. Freeing a connected client
    // withdraws the service from the network.
    avahi_threaded_poll_stop(core.poll);
    core.dropGroup();
    if (core.retry != nullptr) {
        core.api()->timeout_free(core.retry);
    }
    if (core.client != nullptr) {
        avahi_client_free(core.client);
    }
    avahi_threaded_poll_free(core.poll);
}

void AvahiAdvertiser::start() {
    Core& core = *core_;
    if (core.poll != nullptr) {
        programmingError("AvahiAdvertiser started twice");
    }
    core.poll = avahi_threaded_poll_new();
    if (core.poll == nullptr) {
        programmingError("AvahiAdvertiser: no memory for the poll");
    }
    if (avahi_threaded_poll_start(core.poll) < 0) {
        programmingError("AvahiAdvertiser: could not start its thread");
    }
    avahi_threaded_poll_lock(core.poll);
    core.connect();
    avahi_threaded_poll_unlock(core.poll);
}

} // namespace kestrova
