#pragma once
// The security descriptor of owner-only files (orvik_core/owner_only.hpp): the current user as
// owner and a protected DACL (nothing inherited from the folder) with one entry granting that
// user everything. Apart from OwnerOnlyFiles so that tests can read back what CreateFileW is
// given: Wine keeps a file's permissions as mode bits, not the descriptor as it was given.

#include <windows.h>

#include <vector>

namespace orvik_core::detail {

struct OwnerOnlyDescriptor {
    /// Reads the user of the process's token and builds the descriptor; `valid` says whether
    /// that worked.
    OwnerOnlyDescriptor();
    // The descriptor points into the buffers, and the attributes to the descriptor.
    OwnerOnlyDescriptor(const OwnerOnlyDescriptor&) = delete;
    OwnerOnlyDescriptor& operator=(const OwnerOnlyDescriptor&) = delete;

    std::vector<BYTE> user;  // TOKEN_USER
    std::vector<BYTE> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
    bool valid = false;
};

}  // namespace orvik_core::detail
