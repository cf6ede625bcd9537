/*
 * Watches the network for services of one type and keeps a list of those present, for tests that
 * publish them. Avahi's thread calls browsed, which starts a resolver for each new service or
 * drops a vanished one, and resolved adds the finished entry to found_. The test's thread sleeps
 * in waitFor or waitForRemoval until one of these changes the list. lock_ guards found_ between
 * the two threads.
 */
#pragma once

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <net/if.h>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova::test {

// What a viewer would see: services of one type as they come and go, resolved to interface, address and
// port. Its own Avahi client on its own thread; the test waits on it with a generous bound.
class Browser {
public:
    struct Found {
        std::string name;
        std::string interfaceName;
        std::string address;
        std::uint16_t port = 0;
    };

    // AVAHI_CLIENT_NO_FAIL lets the client be created even while the Avahi daemon isn't running.
    // The poll thread starts last, so no callback can run before client_ and browser_ are set.
    explicit Browser(const std::string& type = "_imacvessa._tcp") {
        poll_ = avahi_threaded_poll_new();
        int error = 0;
        client_ =
            avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, nullptr, nullptr, &error);
        if (client_ == nullptr) {
            ADD_FAILURE() << "no Avahi client: " << avahi_strerror(error);
            return;
        }
        browser_ = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type.c_str(),
                                             nullptr, AvahiLookupFlags(0), &Browser::browsed, this);
        avahi_threaded_poll_start(poll_);
    }

    ~Browser() {
        // Stopping comes first: it ends the event thread, so no callback can use the browser or
        // client while they are freed. The client goes before the poll that it was created on.
        avahi_threaded_poll_stop(poll_);
        if (browser_ != nullptr) {
            avahi_service_browser_free(browser_);
        }
        if (client_ != nullptr) {
            avahi_client_free(client_);
        }
        avahi_threaded_poll_free(poll_);
    }

    // Returns at once if the service is already listed, and nullopt if it hasn't been resolved
    // within 20 seconds. The result is a copy, so it stays valid when found_ changes later.
    std::optional<Found> waitFor(const std::string& name) {
        std::unique_lock guard(lock_);
        std::optional<Found> result;
        changed_.wait_for(guard, std::chrono::seconds(20), [&] {
            for (const Found& found : found_) {
                if (found.name == name) {
                    result = found;
                    return true;
                }
            }
            return false;
        });
        return result;
    }

    // True as soon as no entry has this name, which includes a service that was never found. To
    // see a real removal, call waitFor for the name first.
    bool waitForRemoval(const std::string& name) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(20), [&] {
            for (const Found& found : found_) {
                if (found.name == name) {
                    return false;
                }
            }
            return true;
        });
    }

    // Empties only the list. The browser keeps running, so waitFor then succeeds only for a
    // service that is resolved after this call.
    void forget() {
        std::lock_guard guard(lock_);
        found_.clear();
    }

private:
    static void browsed(AvahiServiceBrowser* /*b*/, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags /*flags*/, void* context) {
        auto* self = static_cast<Browser*>(context);
        if (event == AVAHI_BROWSER_NEW) {
            // The resolver isn't stored, because resolved frees it when it is done. No lock is
            // needed here, as found_ is not touched.
            avahi_service_resolver_new(self->client_, interface, protocol, name, type, domain,
                                       AVAHI_PROTO_INET, AvahiLookupFlags(0), &Browser::resolved, self);
        } else if (event == AVAHI_BROWSER_REMOVE) {
            std::lock_guard guard(self->lock_);
            // Drops each entry of that name, whatever its interface or address.
            std::erase_if(self->found_, [&](const Found& found) { return found.name == name; });
            self->changed_.notify_all();
        }
    }

    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol /*protocol*/,
                         AvahiResolverEvent event, const char* name, const char* /*type*/,
                         const char* /*domain*/, const char* /*host*/, const AvahiAddress* address,
                         std::uint16_t port, AvahiStringList* /*txt*/, AvahiLookupResultFlags /*flags*/,
                         void* context) {
        auto* self = static_cast<Browser*>(context);
        if (event == AVAHI_RESOLVER_FOUND) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, address);
            char interfaceName[IF_NAMESIZE] = {};
            // The buffer starts zeroed, so the name stays empty if the interface has gone by now.
            if_indextoname(static_cast<unsigned>(interface), interfaceName);
            // Locked only once the texts are ready, so the lock is held just for the change and
            // the wake-up.
            std::lock_guard guard(self->lock_);
            // A service seen on two interfaces is listed twice, and waitFor returns the one
            // resolved first.
            self->found_.push_back({name, interfaceName, text, port});
            self->changed_.notify_all();
        }
        // Reached on success and on failure alike, so each resolver reports once and is not
        // leaked.
        avahi_service_resolver_free(resolver);
    }

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Found> found_;
};

} // namespace kestrova::test
