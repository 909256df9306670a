#include "platform/win32/owner_only.h"

namespace vesk::platform {

OwnerOnlySecurity::OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        _error = GetLastError();
        return;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    _user.resize(size);
    const BOOL got = size > 0 && GetTokenInformation(token, TokenUser, _user.data(), size, &size);
    _error = got ? 0 : GetLastError();
    CloseHandle(token);
    if (!got) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(_user.data())->User.Sid;

    _acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(_acl.data());
    // DELETE as well, so that the next write can rename its successor over the file.
    const DWORD rights = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
    if (!InitializeAcl(acl, static_cast<DWORD>(_acl.size()), ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, rights, sid) ||
        !InitializeSecurityDescriptor(&_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&_descriptor, TRUE, acl, FALSE) ||
        // Protected: nothing inherited from the folder is added to the list.
        !SetSecurityDescriptorControl(&_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        _error = GetLastError();
        return;
    }
    _attributes.nLength = sizeof _attributes;
    _attributes.lpSecurityDescriptor = &_descriptor;
    _attributes.bInheritHandle = FALSE;
}

} // namespace vesk::platform
