// A security descriptor whose access list grants the current user alone read and write access.
#pragma once

#include <vector>
#include <windows.h>

namespace vesk::platform {

class OwnerOnlySecurity {
public:
    // Builds the descriptor from the process token's user; on failure error() holds the system's number.
    OwnerOnlySecurity();
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    DWORD error() const { return _error; }
    SECURITY_ATTRIBUTES* attributes() { return &_attributes; }

private:
    DWORD _error = 0;
    std::vector<unsigned char> _user;
    std::vector<unsigned char> _acl;
    SECURITY_DESCRIPTOR _descriptor{};
    SECURITY_ATTRIBUTES _attributes{};
};

} // namespace vesk::platform
