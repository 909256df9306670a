// The request and reply layouts of the extension and Xlib's request buffer, read before our own
// headers (they need Xlib's Status macro) and kept to this file (they define min and max).
#include <X11/Xlibint.h>
#include <X11/extensions/shmproto.h>
#undef min
#undef max

#include "capture/x11/shm_request.h"

namespace vesk::capture::x11 {

void send_shm_get_image(Display* dpy, int opcode, Drawable drawable, const XShmSegmentInfo& segment,
                        int32_t x, int32_t y, int32_t width, int32_t height, size_t offset) {
    xShmGetImageReq* req = nullptr;
    LockDisplay(dpy);
    GetReq(ShmGetImage, req); // needs the display named dpy
    req->reqType = static_cast<CARD8>(opcode);
    req->shmReqType = X_ShmGetImage;
    req->drawable = drawable;
    req->x = static_cast<INT16>(x);
    req->y = static_cast<INT16>(y);
    req->width = static_cast<CARD16>(width);
    req->height = static_cast<CARD16>(height);
    req->planeMask = 0xffffffffu;
    req->format = ZPixmap;
    req->shmseg = segment.shmseg;
    req->offset = static_cast<CARD32>(offset);
    UnlockDisplay(dpy);
    XFlush(dpy);
}

bool receive_shm_get_image(Display* dpy) {
    xShmGetImageReply reply;
    LockDisplay(dpy);
    const int answered = _XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xFalse);
    UnlockDisplay(dpy);
    SyncHandle();
    return answered != 0;
}

} // namespace vesk::capture::x11
