// The viewer's side of the protocol: the input is everything a host sends after its version line, played
// into a viewer that runs until the bytes run out. The owner closes the viewer from inside onFrame once a
// decoded picture starts with the stop colour, as a session that stops mid-update would.
#include "peer_play.h"
#include "rfb/rfb_viewer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vesk::fuzz::ensureLoop();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    auto inbox = std::make_shared<RfbInbox>();
    inbox->add(rfbVersion());
    RfbViewer viewer;
    viewer.onFrame = [&viewer](qint64) {
        const auto& picture = viewer.frameBuffer();
        if (picture->width() > 0 && picture->height() > 0 && picture->rgbAt(0, 0) == fuzz::kStopColour)
            viewer.close();
    };
    const fuzz::Outcome run = fuzz::track(viewer.start(nullptr, inbox));
    const QString reason = fuzz::play(*inbox, data, size, run);
    fuzz::show(reason, viewer.frames());

    if (reason.isEmpty()) fuzz::fault("the viewer ended without a reason");
    fuzz::checkShowable(reason, "the end reason");
    fuzz::checkShowable(viewer.desktopName(), "the desktop name");
    if (viewer.running()) fuzz::fault("the viewer still counts as running after its end");
    if (const auto& picture = viewer.frameBuffer();
        picture && qsizetype(picture->pixels().size()) != qsizetype(picture->width()) * picture->height() * 4)
        fuzz::fault("the picture's pixels do not match its size");
    return 0;
}
