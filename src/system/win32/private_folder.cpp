#include "system/private_folder.h"

#include <QDir>
#include <QFileInfo>
#include <aclapi.h>
#include <vector>
#include <windows.h>

namespace vesk::system {
namespace {

PrivateFolder refused(const QString& text) {
    return {QString(), text};
}

QString osText(DWORD code) {
    return qt_error_string(int(code)) + QStringLiteral(" (os error %1)").arg(code);
}

// The current user's security identifier, in a buffer of its own; empty on failure.
std::vector<unsigned char> currentUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
    CloseHandle(token);
    return user;
}

// Replaces the folder's access list by one entry: full control for the current user, handed down to
// everything created in it, with nothing inherited from the folders above.
DWORD grantOwnerAlone(const std::wstring& folder) {
    std::vector<unsigned char> user = currentUser();
    if (user.empty()) return GetLastError();
    EXPLICIT_ACCESS_W access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    PACL acl = nullptr;
    if (const DWORD made = SetEntriesInAclW(1, &access, nullptr, &acl); made != ERROR_SUCCESS) return made;
    const DWORD set = SetNamedSecurityInfoW(const_cast<LPWSTR>(folder.c_str()), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    return set;
}

} // namespace

PrivateFolder makePrivateFolder(const QString& path) {
    if (path.isEmpty()) return refused(QStringLiteral("no folder was named"));
    if (!QDir().mkpath(path)) return refused(QStringLiteral("could not create the folder ") + path);
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).canonicalFilePath());
    const std::wstring wide = folder.toStdWString();
    const DWORD attributes = folder.isEmpty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return refused(path + QStringLiteral(" is not a folder"));
    if (const DWORD code = grantOwnerAlone(wide); code != ERROR_SUCCESS)
        return refused(folder + QStringLiteral(" could not be closed to other users: ") + osText(code));
    return {QDir::fromNativeSeparators(folder), QString()};
}

} // namespace vesk::system
