#pragma once

#include "tests/fakes/ForwardingConnection.h"

#include <memory>
#include <utility>

namespace kestrova::test {

// A connection that says it comes from a chosen address, as one from another machine would: the limits
// the host keeps per source address see it as that address.
class AddressedConnection final : public ForwardingConnection {
public:
    AddressedConnection(std::shared_ptr<Connection> inner, Endpoint remote)
        : ForwardingConnection(std::move(inner)), remote_(std::move(remote)) {}

    std::optional<Endpoint> remoteEndpoint() const override { return remote_; }

private:
    Endpoint remote_;
};

} // namespace kestrova::test
