// A folder that only this user can change: where the client keeps what another local user must not be
// able to swap or redirect (the client log, downloaded installers). One implementation per platform.
#pragma once

#include <QString>

namespace vesk::system {

struct PrivateFolder {
    QString path;    // the folder, with every link on the way resolved; empty on failure
    QString failure; // why the folder cannot be used; empty on success

    bool ok() const { return failure.isEmpty(); }
};

// Creates the folder with its missing parents and closes it to other users (mode 0700, as each parent it
// makes has whatever the umask; on Windows an access list for the current user alone that nothing
// inherited widens). It is refused when it is not a folder, belongs to another user, or lies in a folder
// that another user could change (posix: every folder above is this user's or the system's, and open to
// its group's or others' writing only with the sticky bit, as /tmp is, or, in a folder of this user's, to
// its group's writing when that group is the user's own and has no other member). Files are then kept
// under the returned path, never under the one given.
PrivateFolder makePrivateFolder(const QString& path);

} // namespace vesk::system
