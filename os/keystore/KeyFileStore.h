#pragma once

#include "os/keystore/KeyStore.h"

#include <filesystem>

namespace kestrova {

// Keys as files: root/<service>/<account>.key, the folder 0700 and each file 0600. A file is created
// exclusively under a temporary name and moved into place without replacing anything, so two
// programs creating the same key at once end with one key and a duplicateItem for the other. A file
// that is a link, not a regular file, not ours or open to group or others is refused, never used.
// A file has no place for a label or description. Without a root folder (no data folder) every
// operation fails with -ENOENT.
class KeyFileStore : public KeyStore {
public:
    explicit KeyFileStore(std::filesystem::path root);

    Found find(const Query& query) override;
    int add(const Query& query, std::span<const std::uint8_t> value, const Attributes& attributes) override;
    int remove(const Query& query) override;

    std::filesystem::path pathOf(const std::string& service, const std::string& account) const;

private:
    std::filesystem::path root_;
};

} // namespace kestrova
