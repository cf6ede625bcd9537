#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

// Secret items found by service and account. Nothing here ever asks the user anything: an item that
// cannot be read as it is gives an error status instead.
class KeyStore {
public:
    // The status values callers log and act on.
    static constexpr int success = 0;
    static constexpr int itemNotFound = -25300;
    static constexpr int duplicateItem = -25299;
    static constexpr int badParameter = -50;
    // The item exists but is not private to this user (a link, or open to group or others).
    static constexpr int refused = -25293;
    // Any other failure of the system gives minus its errno value.

    struct Query {
        std::string service;
        std::optional<std::string> account;
    };

    // How the item presents itself where a store can show it; a store without such a place drops them.
    struct Attributes {
        std::string label;
        std::string description;
    };

    struct Found {
        int status = itemNotFound;
        // With success: the item's bytes (which may be of any length).
        std::optional<std::vector<std::uint8_t>> data;
    };

    virtual ~KeyStore() = default;

    // The one item of the service and account (an account is required).
    virtual Found find(const Query& query) = 0;

    // Creates the item; duplicateItem when it exists already.
    virtual int add(const Query& query, std::span<const std::uint8_t> value,
                    const Attributes& attributes) = 0;

    // Removes the items that match (every account of the service when none is given).
    virtual int remove(const Query& query) = 0;
};

} // namespace kestrova
